// Replies decoded without the client library's checks. The peer's own tests
// provoke replies that no request allows (a test table's made-up answers,
// one sample reply for every code), and still want their words and strings.
#pragma once

#include "reply.hpp"

#include <utility>
#include <vector>

namespace peertest {

class LenientReply : public peerclient::Reply {
public:
    LenientReply(peerclient::ByteOrder order, std::vector<std::uint8_t> bytes) : Reply(order, std::move(bytes))
    {
        skip_checks();
    }
    explicit LenientReply(const peerclient::Reply& reply) : Reply(reply) { skip_checks(); }
};

}  // namespace peertest
