// Replies held back while further requests are already waiting, so that a
// burst of pipelined requests is answered with one write instead of one
// write per reply. The client receives the same bytes in the same order;
// it only receives them together.
#pragma once

#include "protocol/codes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

class Outbox {
public:
    bool empty() const { return used_ == 0; }
    // Keeps reply, already in the client's order, when it fits beside what
    // is kept. A large reply is not worth a copy to save one write: the
    // first kept must leave room for more.
    bool hold(std::span<const std::uint8_t> reply);
    // Writes what is kept, then reply: in one write when reply fits beside
    // the rest. False when the connection would not take it all.
    bool send(int fd, std::span<const std::uint8_t> reply);
    bool flush(int fd) { return send(fd, {}); }

private:
    std::array<std::uint8_t, kMessageSize> bytes_;
    std::size_t used_ = 0;
};

// Whether request may wait on something outside this process (another
// process, a device, the network, the client itself), end or copy the
// process, or touch the connection: the replies kept must reach the client
// before it runs. Requests that only ask the host's file system and tables
// are served with replies still kept.
bool AnswerBefore(int connection, const PeerRequest& request, const CodeTable& table);
