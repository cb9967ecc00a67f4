// Fields of a request read within the bytes the client actually sent. The
// buffer holds whatever earlier requests left beyond a request's length, so
// a word or string past the length reads as 0 or as the empty string, and
// a list of strings is taken only as far as the request holds it.
#pragma once

#include "message.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

namespace fields {

inline std::size_t sent(const PeerRequest& request)
{
    const std::size_t length = request.length();
    return length < kMessageSize ? length : kMessageSize;
}

inline std::int32_t word(const PeerRequest& request, std::size_t offset)
{
    return offset + 4 <= sent(request) ? request.sword(offset) : 0;
}

// The loop puts a NUL just after the request, so a string that starts
// inside it also ends inside it.
inline const char* string(const PeerRequest& request, std::size_t offset)
{
    return offset < sent(request) ? request.string_at(offset) : "";
}

// Pointers to count strings from offset, then a null pointer, for exec.
// False, with nothing appended, when count is negative or the request ends
// before count strings do. offset moves past the strings taken.
inline bool take_strings(const PeerRequest& request, std::size_t& offset, std::int32_t count,
                         std::vector<char*>& vector)
{
    if (count < 0)
        return false;
    const std::size_t first = vector.size();
    std::size_t at = offset;
    for (std::int32_t i = 0; i < count; ++i) {
        if (at >= sent(request)) {
            vector.resize(first);
            return false;
        }
        vector.push_back(const_cast<char*>(request.string_at(at)));
        at = request.after_string(at);
    }
    offset = at;
    return true;
}

}  // namespace fields
