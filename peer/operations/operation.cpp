#include "operations/operation.hpp"

#include "protocol/errnomap.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

std::size_t RequestEnd(const PeerRequest& request)
{
    const std::size_t length = request.length();
    return std::min(length > kHeaderSize ? length : kHeaderSize, request.received);
}

const char* RequestString(const PeerRequest& request, std::size_t offset, std::size_t* next)
{
    const std::size_t end = RequestEnd(request);
    if (offset < end) {
        const auto* begin = request.bytes().data() + offset;
        if (const void* nul = std::memchr(begin, 0, end - offset)) {
            if (next != nullptr)
                *next = offset + static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - begin) + 1;
            return reinterpret_cast<const char*>(begin);
        }
    }
    errno = EINVAL;
    return nullptr;
}

std::pair<const char*, const char*> RequestTwoStrings(const PeerRequest& request, std::size_t offset)
{
    std::size_t next = 0;
    const char* first = RequestString(request, offset, &next);
    const char* second = first != nullptr ? RequestString(request, next) : nullptr;
    return {first, second};
}

bool RequestHolds(const PeerRequest& request, std::size_t offset, std::size_t count)
{
    const std::size_t end = RequestEnd(request);
    if (count == 0 || (offset <= end && count <= end - offset))
        return true;
    errno = EINVAL;
    return false;
}

bool RequestStrings(const PeerRequest& request, std::size_t& offset, std::int32_t count,
                    std::vector<char*>& vector)
{
    if (count < 0) {
        errno = EINVAL;
        return false;
    }
    const std::size_t first = vector.size();
    std::size_t at = offset;
    try {
        for (std::int32_t i = 0; i < count; ++i) {
            const char* text = RequestString(request, at, &at);
            if (text == nullptr) {
                vector.resize(first);
                return false;
            }
            vector.push_back(const_cast<char*>(text));
        }
        vector.push_back(nullptr);
    }
    catch (const std::bad_alloc&) {
        vector.resize(first);
        errno = ENOMEM;
        return false;
    }
    offset = at;
    return true;
}

void StatusReply(PeerReply& reply, std::int32_t result)
{
    const int error = errno;
    reply.set_length(kStatusReplySize);
    reply.set_word(4, static_cast<std::uint32_t>(result));
    reply.set_word(8, result < 0 ? static_cast<std::uint32_t>(maperrno(error)) : 0u);
}

void StatusReplyAlways(PeerReply& reply, std::int32_t result)
{
    const int error = errno;
    reply.set_length(kStatusReplySize);
    reply.set_word(4, static_cast<std::uint32_t>(result));
    reply.set_word(8, static_cast<std::uint32_t>(maperrno(error)));
}

void FailureReply(PeerReply& reply, int error)
{
    errno = error;
    StatusReply(reply, -1);
}

void SetPaddedLength(PeerReply& reply, std::size_t size)
{
    const std::size_t length = std::min((size + 3) & ~std::size_t{3}, kMessageSize);
    if (size < length) {
        const auto pad = reply.bytes().subspan(size, length - size);
        std::fill(pad.begin(), pad.end(), std::uint8_t{0});
    }
    reply.set_length(length);
}
