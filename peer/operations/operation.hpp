// What every family of operations shares: arguments read only from the
// bytes the client sent, and the usual status replies.
//
// A refused argument sets errno to EINVAL and the operation answers as if its
// host call had failed with it, so each request keeps its own failure layout.
#pragma once

#include "protocol/message.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

inline constexpr std::size_t kStatusReplySize = 12;  // header, result, errnum

// Where the request ends: its length, never less than the header, and
// never beyond the bytes the client sent.
std::size_t RequestEnd(const PeerRequest& request);

// The NUL-terminated string at offset, or null (errno EINVAL) when no NUL lies
// between offset and the request's end. next, if given, receives the offset
// just after the NUL, where a following string begins.
const char* RequestString(const PeerRequest& request, std::size_t offset, std::size_t* next = nullptr);

// Two strings from offset, the second right after the first's NUL; each
// null (errno EINVAL) where it is missing, the second always when the
// first is.
std::pair<const char*, const char*> RequestTwoStrings(const PeerRequest& request, std::size_t offset);

// True when count bytes from offset lie inside the request (always for
// none); else false with errno EINVAL.
bool RequestHolds(const PeerRequest& request, std::size_t offset, std::size_t count);

// Pointers to count strings from offset, each as RequestString takes it,
// appended to vector and followed by a null pointer, as exec wants them;
// offset moves past the last. False, with nothing appended, when count is
// negative or a string is missing (errno EINVAL) or memory runs out (ENOMEM).
bool RequestStrings(const PeerRequest& request, std::size_t& offset, std::int32_t count,
                    std::vector<char*>& vector);

// How a log line shows a string argument that was refused.
inline const char* Shown(const char* text)
{
    return text != nullptr ? text : "";
}

// The 12-byte reply with result at 4 and at 8, when result is negative, the
// wire number of the current errno, else 0. Call it right after the host call.
void StatusReply(PeerReply& reply, std::int32_t result);
// The same with the error number filled whatever the result.
void StatusReplyAlways(PeerReply& reply, std::int32_t result);
// The 12-byte reply of result -1 with the wire number of error.
void FailureReply(PeerReply& reply, int error);

// Sets the length of a reply of size bytes, rounded up to a multiple of 4;
// the bytes it adds are zeroed, so nothing of an earlier reply goes out.
void SetPaddedLength(PeerReply& reply, std::size_t size);
