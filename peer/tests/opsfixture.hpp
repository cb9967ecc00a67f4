// A peer serving the real operations over a socket pair, from the client's
// side, in the byte order of the test's parameter, with a scratch directory
// of the test's own.
#pragma once

#include "operations/operations.hpp"
#include "served.hpp"
#include "testkit/files.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace peertest {

class Ops : public ::testing::TestWithParam<peerclient::ByteOrder> {
protected:
    peerclient::ByteOrder o() const { return GetParam(); }

    // Starts the peer (again, if one ran) and opens the connection.
    peerclient::Connection& start(Transport transport = Transport::socket_pair)
    {
        client_.reset();
        peer_ = std::make_unique<ServedPeer>(DefaultCodeTable(), true, transport);
        client_.reset(new peerclient::Connection(peer_->connect(o())));
        client_->handshake();
        return *client_;
    }
    peerclient::Reply call(const peerclient::Message& request) { return client_->call(request); }
    peerclient::Status status(const peerclient::Message& request) { return call(request).status(); }

    // Closes the client's end and returns how the peer ended, its log
    // without the connection request's lines.
    Ending finish()
    {
        client_.reset();
        Ending end = peer_->wait();
        for (const char* line : {"Request: Connection\n", "Swapping the requests\n"}) {
            if (end.err.starts_with(line))
                end.err.erase(0, std::string(line).size());
        }
        return end;
    }

    std::string file(const std::string& name) const { return dir_.file(name); }

    testkit::TempDir dir_;
    std::unique_ptr<ServedPeer> peer_;
    std::unique_ptr<peerclient::Connection> client_;
};

inline std::string OrderName(const ::testing::TestParamInfo<peerclient::ByteOrder>& info)
{
    return peerclient::order_name(info.param);
}

}  // namespace peertest

#define INSTANTIATE_BOTH_ORDERS(suite)                                                                     \
    INSTANTIATE_TEST_SUITE_P(BothOrders, suite,                                                           \
                             ::testing::Values(peerclient::ByteOrder::little, peerclient::ByteOrder::big), \
                             peertest::OrderName)
