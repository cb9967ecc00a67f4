#include "pipeline.hpp"

#include <optional>

namespace peerclient {
namespace {

constexpr std::size_t kStatusSize = 12;  // header, result, errnum

}  // namespace

std::uint64_t read_to_end(Connection& peer, std::int32_t fd, const Sink& sink, int depth, std::int32_t chunk)
{
    if (depth < 1 || chunk < 1 || chunk > static_cast<std::int32_t>(kTransferLimit))
        throw std::invalid_argument("read_to_end: depth or chunk out of range");
    const Message request = req::read(peer.order(), fd, chunk);
    std::vector<std::uint8_t> buffer(kMessageSize);
    std::uint64_t total = 0;
    int in_flight = 0;
    bool more = true;  // no short read yet: the file may go on
    std::optional<std::int32_t> failure;
    for (; in_flight < depth; ++in_flight)
        peer.send(request);
    while (in_flight > 0) {
        const std::span<const std::uint8_t> reply = peer.receive_into(buffer);
        --in_flight;
        if (reply.size() < kStatusSize)
            throw std::runtime_error("peer answered a read with " + std::to_string(reply.size()) + " bytes");
        const auto result = static_cast<std::int32_t>(get(peer.order(), &reply[4], 4));
        if (result < 0) {
            if (!failure)
                failure = static_cast<std::int32_t>(get(peer.order(), &reply[8], 4));
            more = false;
            continue;
        }
        if (result > chunk || static_cast<std::size_t>(result) > reply.size() - kStatusSize)
            throw std::runtime_error("peer answered a read with more than it carries");
        // The reads take the descriptor's position in turn, so their data
        // follow one another in the order of the answers.
        if (!failure && result > 0) {
            sink(reply.subspan(kStatusSize, static_cast<std::size_t>(result)));
            total += static_cast<std::uint64_t>(result);
        }
        // A short read is the end of the file: no further reads are sent.
        if (result < chunk)
            more = false;
        if (more) {
            peer.send(request);
            ++in_flight;
        }
    }
    if (failure)
        throw ReadFailed(*failure);
    return total;
}

}  // namespace peerclient
