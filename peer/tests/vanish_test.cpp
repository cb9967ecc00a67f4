// A client that vanishes part way through: in the middle of a request, in
// the middle of the replies it asked for, and while a forked copy of the
// peer serves it. A real `peer -d` over loopback TCP ends each time with
// the message and status of that ending, and no process it started is left
// running.
#include "launched.hpp"
#include "testkit/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace peerclient;
using peertest::Launched;
using Strings = std::vector<std::string>;

constexpr auto kOrder = ByteOrder::little;

// The client's side of one case, on a connection past its handshake; the
// connection is closed after it.
struct Vanish {
    const char* name;
    std::function<void(Connection&, const testkit::TempDir&)> script;
    std::vector<int> statuses;  // the peer's exit status is one of these
    Strings messages;  // each must appear on the peer's standard error
};

void half_a_header(Connection& c)
{
    const Message m = req::header_only(kOrder, REQ_GETPID);
    c.send(std::span(m).first(2));
}

void part_of_a_body(Connection& c)
{
    const Message m = req::stat(kOrder, "a/path/long/enough/to/be/cut/short");
    c.send(std::span(m).first(10));
}

// Asks for far more data than the socket buffers hold, takes one reply so
// that the peer is surely answering, gives it time to fill the buffers, then
// resets the connection with the rest unread.
void unread_replies(Connection& c, const testkit::TempDir& dir)
{
    constexpr int kReads = 256;
    const std::string big = dir.file("big");
    testkit::write_file(big, "");
    ASSERT_EQ(truncate(big.c_str(), off_t{kReads} * kTransferLimit), 0);
    const int small = 4096;
    setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const Status opened = c.call(req::open(kOrder, 0, 0, big)).status();
    ASSERT_GE(opened.result, 0);
    for (int i = 0; i < kReads; ++i)
        c.send(req::read(kOrder, opened.result, static_cast<std::int32_t>(kTransferLimit)));
    ASSERT_EQ(c.receive().status().result, static_cast<std::int32_t>(kTransferLimit));
    std::this_thread::sleep_for(200ms);
    const linger reset{1, 0};
    setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

// The fork's reply comes from the child, which serves from then on.
void forked(Connection& c)
{
    const Status child = c.call(req::header_only(kOrder, REQ_FORK)).status();
    ASSERT_GT(child.result, 0);
}

const Vanish kCases[] = {
    {"MidHeader", [](Connection& c, const testkit::TempDir&) { half_a_header(c); }, {1},
     {"Trouble reading request\n"}},
    {"MidBody", [](Connection& c, const testkit::TempDir&) { part_of_a_body(c); }, {1},
     {"Trouble reading request\n"}},
    {"MidReply", unread_replies, {1}, {"Write failure\n"}},
    // The child ends at the end of the connection; the parent then finds it
    // ended too.
    {"WhileForkedChildServes", [](Connection& c, const testkit::TempDir&) { forked(c); }, {0},
     {"PARENT PEER RESTARTED\n", "Nothing there EOF"}},
    // The parent takes up the half header the child had read, and the
    // connection ends inside it for the parent too.
    {"MidHeaderToForkedChild",
     [](Connection& c, const testkit::TempDir&) {
         forked(c);
         half_a_header(c);
     },
     {1}, {"Trouble reading request\nPARENT PEER RESTARTED\nTrouble reading request\n"}},
    // The child fails to write. The parent then takes up what is left: the
    // requests the child had not served, whose first reply fails the same
    // way (status 1), or the end of the connection (status 0).
    {"MidReplyToForkedChild",
     [](Connection& c, const testkit::TempDir& dir) {
         forked(c);
         unread_replies(c, dir);
     },
     {0, 1}, {"Write failure\nPARENT PEER RESTARTED\n"}},
};

void PrintTo(const Vanish& v, std::ostream* out)
{
    *out << v.name;
}

class VanishingClient : public ::testing::TestWithParam<Vanish> {};

INSTANTIATE_TEST_SUITE_P(Cases, VanishingClient, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(VanishingClient, ServiceEndsCleanly)
{
    const Vanish& v = GetParam();
    peertest::Subreaper reaper;
    testkit::TempDir dir;
    Launched peer({PEER_PROGRAM, "-d", "-v", "--"}, {"DISPLAY"});
    const std::string line = peer.read_line(5s);
    const std::uint16_t port = peertest::announced_port(line);
    ASSERT_NE(port, 0) << line << peer.err();
    {
        Connection client(dial_loopback(port), kOrder);
        client.handshake();
        v.script(client, dir);
        client.close();
    }
    const peertest::Ending end = peer.wait(10s);
    EXPECT_FALSE(end.timed_out);
    EXPECT_NE(std::find(v.statuses.begin(), v.statuses.end(), end.status), v.statuses.end())
        << "status " << end.status << "\n" << end.err;
    for (const auto& message : v.messages)
        EXPECT_NE(end.err.find(message), std::string::npos) << message << " missing from:\n" << end.err;
    EXPECT_EQ(reaper.collect(5s), 0) << "processes were left running";
}

}  // namespace
