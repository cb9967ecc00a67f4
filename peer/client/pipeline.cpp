#include "pipeline.hpp"

#include <cstring>
#include <optional>
#include <vector>

namespace peerclient {
namespace {

constexpr std::size_t kStatusSize = 12;  // header, result, errnum

// Replies are read in large pieces, as many as have arrived, and taken
// apart in place; only the unfinished reply at the end of the buffer is
// moved back to its start, and only when the room behind it runs short.
class ReplyReader {
public:
    explicit ReplyReader(Connection& peer) : peer_(peer), buffer_(8 * kMessageSize) {}

    // The next whole reply; valid until the next call. It must arrive
    // whole within the connection's time limit, counted from now.
    std::span<const std::uint8_t> next()
    {
        const Clock::time_point until = peer_.deadline();
        for (;;) {
            const std::size_t have = end_ - begin_;
            if (have >= kHeaderSize) {
                const std::size_t length =
                    std::max<std::size_t>(get(peer_.order(), &buffer_[begin_], 2), kHeaderSize);
                if (length > kMessageSize)
                    throw ProtocolError("peer reply length " + std::to_string(length) + " beyond the limit");
                if (have >= length) {
                    const std::span<const std::uint8_t> reply(&buffer_[begin_], length);
                    begin_ += length;
                    return reply;
                }
            }
            if (buffer_.size() - end_ < kMessageSize) {
                std::memmove(buffer_.data(), &buffer_[begin_], have);
                begin_ = 0;
                end_ = have;
            }
            const std::size_t got = peer_.receive_some(std::span(buffer_).subspan(end_), until);
            if (got == 0)
                throw ConnectionClosed();
            end_ += got;
        }
    }

private:
    Connection& peer_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0, end_ = 0;  // the bytes received and not yet taken
};

}  // namespace

std::uint64_t read_to_end(Connection& peer, std::int32_t fd, const Sink& sink, int depth, std::int32_t chunk)
{
    if (depth < 1 || chunk < 1 || chunk > static_cast<std::int32_t>(kTransferLimit))
        throw std::invalid_argument("read_to_end: depth or chunk out of range");
    const Message one = req::read(peer.order(), fd, chunk);
    // Up to depth requests back to back, to send several in one write.
    Message requests;
    for (int i = 0; i < depth; ++i)
        requests.insert(requests.end(), one.begin(), one.end());
    const auto send = [&](int count) { peer.send(std::span(requests).first(one.size() * static_cast<std::size_t>(count))); };

    ReplyReader replies(peer);
    std::uint64_t total = 0;
    int in_flight = depth;
    int owed = 0;      // answered and not yet replaced
    bool more = true;  // no short read yet: the file may go on
    std::optional<std::int32_t> failure;
    send(depth);
    while (in_flight > 0) {
        const std::span<const std::uint8_t> reply = replies.next();
        --in_flight;
        if (reply[2] != REQ_READ)
            throw ProtocolError("peer answered a read with a reply of code " + std::to_string(reply[2]));
        if (reply.size() < kStatusSize)
            throw ProtocolError("peer answered a read with " + std::to_string(reply.size()) + " bytes");
        const auto result = static_cast<std::int32_t>(get(peer.order(), &reply[4], 4));
        const std::size_t data = result > 0 ? static_cast<std::size_t>(result) : 0;
        if (result > chunk || data > reply.size() - kStatusSize)
            throw ProtocolError("peer answered a read with more than it carries");
        if (reply.size() != ((kStatusSize + data + 3) & ~std::size_t{3}))
            throw ProtocolError("peer answered a read of " + std::to_string(result) + " bytes with " +
                                std::to_string(reply.size()));
        if (result < 0) {
            if (!failure)
                failure = static_cast<std::int32_t>(get(peer.order(), &reply[8], 4));
            more = false;
            continue;
        }
        // The reads take the descriptor's position in turn, so their data
        // follow one another in the order of the answers.
        if (!failure && result > 0) {
            sink(reply.subspan(kStatusSize, static_cast<std::size_t>(result)));
            total += static_cast<std::uint64_t>(result);
        }
        // A short read is the end of the file: no further reads are sent.
        if (result < chunk)
            more = false;
        if (!more)
            continue;
        // Replacements go out in batches of half the depth (one at depth 1
        // or 2), so that the peer never runs dry while fewer writes are made.
        if (++owed >= std::max(1, depth / 2) || in_flight == 0) {
            send(owed);
            in_flight += owed;
            owed = 0;
        }
    }
    if (failure)
        throw ReadFailed(*failure);
    return total;
}

}  // namespace peerclient
