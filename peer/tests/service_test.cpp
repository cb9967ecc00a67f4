// The service loop over a socket pair, from the client's side, in both byte
// orders: the connection request, conversion of later messages, framing,
// and every way a connection ends.
#include "operations/fileops.hpp"
#include "operations/pathops.hpp"
#include "operations/processops.hpp"
#include "served.hpp"
#include "test_operations.hpp"
#include "testkit/files.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <vector>
#include <string>
#include <thread>

namespace {

using namespace peerclient;
using peertest::Ending;
using peertest::ServedPeer;

// The search resumes after the inserted text, so a replacement that contains from is not scanned
// again.
std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Each test runs once for each byte order; swapped() is true when the client's order differs from
// the host's, which is when the peer logs its swap line.
class Service : public ::testing::TestWithParam<ByteOrder> {
protected:
    ByteOrder order() const { return GetParam(); }
    bool swapped() const { return order() != host_order(); }
    // "{swap}" stands for the line the peer logs when the orders differ,
    // "{fd}" for the connection's descriptor in the peer.
    std::string expected(std::string text, const ServedPeer& peer) const
    {
        // For example, under the non-host order "Request: Connection\n{swap}Nothing there EOF
        // ({fd})\n" becomes the same text with "Swapping the requests\n" inserted and the child's
        // descriptor number in the brackets.
        text = replace_all(text, "{swap}", swapped() ? "Swapping the requests\n" : "");
        return replace_all(text, "{fd}", std::to_string(peer.server_fd()));
    }
};

// Names each instance after its byte order.
INSTANTIATE_TEST_SUITE_P(BothOrders, Service, ::testing::Values(ByteOrder::little, ByteOrder::big),
                         [](const auto& info) { return std::string(order_name(info.param)); });

// The answer is the cookie plus one, modulo 2^32, so 0xffffffff wraps to 0. Versions 0, 1 and 2
// are all accepted, and the swap line is logged only after the first connection request.
TEST_P(Service, ConnectionAnsweredInTheClientsOrder)
{
    struct Case {
        std::uint32_t version, cookie, answer;
    };
    for (const Case& c : {Case{0, 0, 1}, Case{1, 0x01020304, 0x01020305}, Case{2, 0xffffffff, 0}}) {
        SCOPED_TRACE(c.version);
        ServedPeer peer(peertest::test_table());
        Connection client = peer.connect(order());
        const Reply reply = client.call(req::connection(order(), c.version, c.cookie));
        EXPECT_EQ(reply.length(), 16);
        EXPECT_EQ(reply.code(), REQ_CONNECTION);
        EXPECT_EQ(reply.connection(), (ConnectionReply{PEER_MAGIC, c.version, c.answer}));
        // A second connection request arrives converted and is answered alike.
        EXPECT_EQ(client.call(req::connection(order(), c.version, 7)).connection(),
                  (ConnectionReply{PEER_MAGIC, c.version, 8}));
        // Closing between requests lets the loop read a clean end of file, log it, and exit with
        // 0.
        client.close();
        const Ending end = peer.wait();
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(end.err, expected("Request: Connection\n{swap}Request: Connection\n"
                                    "Nothing there EOF ({fd})\n",
                                    peer));
    }
}

// The expected Status holds the request's two words in reverse order, as 5 and 6 also show over
// TCP. Both values read differently when byte-swapped, so a word left unconverted in either
// direction fails the check.
TEST_P(Service, LaterRequestsAndRepliesAreConverted)
{
    ServedPeer peer(peertest::test_table());
    Connection client = peer.connect(order());
    client.handshake();
    const Reply reply = client.call(req::kill(order(), 0x11223344, -2));
    EXPECT_EQ(reply.length(), 12);
    EXPECT_EQ(reply.code(), REQ_KILL);
    EXPECT_EQ(reply.status(), (Status{-2, 0x11223344}));
    // Data bytes travel as they are.
    EXPECT_EQ(client.call(req::stat(order(), "a/b")).status(), (Status{4 + 4, 3}));
}

// handshake(2, 41) answers 42, as over the socket pair. {fd} here is the number the accepted
// connection was moved onto in the child.
TEST_P(Service, ServesOverLoopbackTcp)
{
    ServedPeer peer(peertest::test_table(), true, peertest::Transport::loopback_tcp);
    Connection client = peer.connect(order());
    EXPECT_EQ(client.handshake(2, 41).cookie, 42u);
    EXPECT_EQ(client.call(req::kill(order(), 5, 6)).status(), (Status{6, 5}));
    client.close();
    const Ending end = peer.wait();
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.err, expected("Request: Connection\n{swap}Nothing there EOF ({fd})\n", peer));
}

// The stat reply gives the request's length and its string's length: "left-behind" gives 16 and
// 11. Header-only requests, including lengths 0 to 3 that are shorter than a header, report a
// string length of 0. So bytes the earlier request left in the buffer are never read as part of a
// later request.
TEST_P(Service, HeaderOnlyAndUnterminatedRequestsStayInsideThemselves)
{
    ServedPeer peer(peertest::test_table());
    Connection client = peer.connect(order());
    client.handshake();
    // An earlier request leaves a long string behind in the buffer.
    EXPECT_EQ(client.call(req::stat(order(), "left-behind")).status(), (Status{16, 11}));
    for (std::uint16_t length = 0; length <= 4; ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(client.call(header(order(), length, REQ_STAT)).status(), (Status{length, 0}));
    }
    // An unterminated "abcdef" still measures 6 (10 in all), so the string stops at the end of its
    // own request.
    const Message unterminated = MessageBuilder(order(), REQ_STAT).bytes("abcdef").done();
    EXPECT_EQ(client.call(unterminated).status(), (Status{10, 6}));
}

TEST_P(Service, LargestRequestIsServed)
{
    ServedPeer peer(peertest::test_table());
    Connection client = peer.connect(order());
    client.handshake();
    // The path fills the message exactly once its terminating NUL is added, so the reported length
    // is kMessageSize itself.
    const std::string path(kMessageSize - kHeaderSize - 1, 'p');
    EXPECT_EQ(client.call(req::stat(order(), path)).status(),
              (Status{static_cast<std::int32_t>(kMessageSize), static_cast<std::int32_t>(path.size())}));
}

TEST_P(Service, OversizedLengthIsRefusedBeforeItsBody)
{
    // Both one byte over the limit and the largest 16-bit length must end the peer with status 1
    // from the header alone.
    for (std::uint16_t length : {std::uint16_t{kMessageSize + 1}, std::uint16_t{0xffff}}) {
        SCOPED_TRACE(length);
        ServedPeer peer(peertest::test_table());
        Connection client = peer.connect(order());
        client.handshake();
        // No body follows and the connection stays open: a peer that tried
        // to read the body would wait here until the time limit.
        client.send(header(order(), length, REQ_STAT));
        const Ending end = peer.wait();
        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(end.status, 1);
        EXPECT_EQ(end.err, expected("Request: Connection\n{swap}Trouble reading request\n", peer));
    }
}

// REQ_FORK in the test table produces a zero-length reply, so no bytes of its own reach the
// client.
TEST_P(Service, ZeroLengthReplyPutsNothingOnTheConnection)
{
    ServedPeer peer(peertest::test_table());
    Connection client = peer.connect(order());
    client.handshake();
    client.send(req::header_only(order(), REQ_FORK));
    // The next bytes to arrive are the answer to the request after it.
    const Reply reply = client.call(req::kill(order(), 1, 2));
    EXPECT_EQ(reply.code(), REQ_KILL);
    EXPECT_EQ(reply.status(), (Status{2, 1}));
}

// Requests served for real, of every kind the loop treats apart: quick
// ones whose replies it may keep, large replies, and requests that must
// find the replies before them sent.
std::vector<Message> mixed_requests(ByteOrder o, const testkit::TempDir& dir, std::int32_t fd,
                                    std::uint32_t handle)
{
    // The three reads share the file's offset, and mkdir comes before rmdir. The replies therefore
    // depend on this order, and both runs below must send exactly this sequence to fresh peers.
    const std::string file = dir.file("data");
    return {
        req::readdir(o, handle),   req::stat(o, file),          req::lstat(o, dir.file("link")),
        req::readlink(o, dir.file("link")), req::read(o, fd, 5), req::read(o, fd, 100000),
        req::stat(o, dir.file("missing")), req::mkdir(o, 0700, dir.file("sub")), req::rmdir(o, dir.file("sub")),
        req::waitpid(o, -1, WNOHANG), req::readdir(o, handle), req::kill(o, 0x7ffffff0, 0),
        req::read(o, fd, 7),       req::header_only(o, REQ_GETCWD),            req::readdir(o, handle),
        req::close(o, fd),         req::closedir(o, handle),    req::stat(o, dir.path()),
    };
}

// What a pipelined burst receives is byte for byte what the same requests
// receive one at a time; and replies are never kept waiting for a request
// that has not arrived whole.
TEST_P(Service, PipelinedBurstIsAnsweredAsOneAtATime)
{
    const ByteOrder o = order();
    const testkit::TempDir dir;
    // The file is tens of kilobytes long, so the 100000-byte read brings back a large reply.
    testkit::write_file(dir.file("data"), std::string(70000, 'd') + "tail");
    ASSERT_EQ(symlink("data", dir.file("link").c_str()), 0);
    const CodeTable table = peertest::table_with({FileOperations(), PathOperations(), ProcessOperations()});
    const std::vector<Message> opening = {req::open(o, 0, 0, dir.file("data")), req::opendir(o, dir.path())};

    std::vector<std::uint8_t> one_at_a_time;
    std::vector<Message> rest;
    {
        // A separate peer, killed when the block ends, gives the reference replies. rest carries
        // the descriptor and handle it returned. In the burst the second peer's own open and
        // opendir must yield the same numbers, and the byte comparison checks that too.
        ServedPeer peer(table, false);
        Connection client = peer.connect(o);
        client.handshake();
        std::vector<Reply> opened;
        for (const Message& request : opening) {
            opened.push_back(client.call(request));
            one_at_a_time.insert(one_at_a_time.end(), opened.back().bytes().begin(), opened.back().bytes().end());
        }
        rest = mixed_requests(o, dir, opened[0].status().result, opened[1].word(4));
        for (const Message& request : rest) {
            const Reply reply = client.call(request);
            one_at_a_time.insert(one_at_a_time.end(), reply.bytes().begin(), reply.bytes().end());
        }
    }

    ServedPeer peer(table, false);
    Connection client = peer.connect(o);
    client.handshake();
    client.set_limit(std::chrono::seconds(5));
    Message burst;
    for (const Message& request : opening)
        burst.insert(burst.end(), request.begin(), request.end());
    for (const Message& request : rest)
        burst.insert(burst.end(), request.begin(), request.end());
    // The start of one more request follows the burst: every reply must
    // come while the peer waits for the rest of it.
    const Message last = req::stat(o, dir.path());
    // Only the first six bytes of the last request are sent, leaving the peer waiting inside it.
    burst.insert(burst.end(), last.begin(), last.begin() + 6);
    client.send(burst);
    std::vector<std::uint8_t> received(one_at_a_time.size());
    for (std::size_t got = 0; got < received.size();) {
        const std::size_t n = client.receive_some(std::span(received).subspan(got));
        // A return of 0 means no more bytes came, so the peer held replies back while it waited.
        ASSERT_NE(n, 0U);
        got += n;
    }
    EXPECT_EQ(received, one_at_a_time);
    // The rest of the last request completes it; its stat of the directory must then succeed.
    client.send(std::span(last).subspan(6));
    EXPECT_EQ(client.receive().stat().result, 0);
}

// Holds a client action together with the exit status and standard error (with {swap} and {fd})
// that the peer must end with.
struct EndingCase {
    const char* name;
    std::function<void(Connection&)> client;
    int status;
    const char* err;
};

// Sends only the first bytes of m and then closes, so the peer meets end of file inside a message.
void send_part(Connection& c, const Message& m, std::size_t bytes)
{
    c.send(std::span(m).first(bytes));
    c.close();
}

TEST_P(Service, EveryEndingHasItsMessageAndStatus)
{
    const ByteOrder o = order();
    // Wraps an action so that it runs after a completed handshake.
    const auto connected = [](const std::function<void(Connection&)>& then) {
        return [then](Connection& c) {
            c.handshake();
            then(c);
        };
    };
    const std::string bad_protocol = "Request: Connection\n{swap}Connection failed, unknown protocol\n";
    // Ending before any byte makes the loop return, which gives kReturned. The garbage message is
    // read as code 255. A wrong magic is logged with the swap line under both orders. 0xffffffff
    // is refused, so the version is compared unsigned. A 20-byte connection request is refused
    // even with a correct magic and version. Code 1 (open) is unknown because the test table has
    // no such operation.
    const std::vector<EndingCase> cases = {
        {"closed before the opening message", [](Connection& c) { c.close(); }, peertest::kReturned,
         "Connection EOF\n"},
        {"short opening message", [o](Connection& c) { send_part(c, req::connection(o, 2, 0), 10); }, 1,
         "Connection length incorrect.\n"},
        {"garbage opening message", [](Connection& c) { c.send(Message(16, 0xff)); }, 1,
         "Unknown function call 255\n"},
        {"wrong magic", [o](Connection& c) { c.send(req::connection(o, 2, 0, 0x12345678)); }, 1,
         "Request: Connection\nSwapping the requests\nConnection failed, unknown protocol\n"},
        {"version 3", [o](Connection& c) { c.send(req::connection(o, 3, 0)); }, 1, bad_protocol.c_str()},
        {"version above 2 read unsigned", [o](Connection& c) { c.send(req::connection(o, 0xffffffff, 0)); },
         1, bad_protocol.c_str()},
        {"connection request of 20 bytes",
         [o](Connection& c) { c.send(MessageBuilder(o, 0).word(PEER_MAGIC).word(2).word(0).word(0).done()); },
         1, bad_protocol.c_str()},
        {"closed between requests", connected([](Connection& c) { c.close(); }), 0,
         "Request: Connection\n{swap}Nothing there EOF ({fd})\n"},
        {"closed inside a header", connected([o](Connection& c) { send_part(c, req::kill(o, 1, 2), 2); }), 1,
         "Request: Connection\n{swap}Trouble reading request\n"},
        {"closed inside a body", connected([o](Connection& c) { send_part(c, req::kill(o, 1, 2), 8); }), 1,
         "Request: Connection\n{swap}Trouble reading request\n"},
        // The client stops receiving before it sends, so the reply fails
        // whether the peer writes it before or after the close below.
        {"reply cannot be written",
         [o](Connection& c) {
             ::shutdown(c.fd(), SHUT_RD);
             // Receiving was shut down before this send, so the peer's reply fails whether it is
             // written before or after the close.
             c.send(req::connection(o, 2, 0));
             c.close();
         },
         1, "Request: Connection\n{swap}Write failure\n"},
        {"connection closed under the loop", connected([o](Connection& c) { c.send(req::close(o, 0)); }), 1,
         "Request: Connection\n{swap}Write failure\n"},
        {"unassigned code 4", connected([o](Connection& c) { c.send(header(o, 4, 4)); }), 1,
         "Request: Connection\n{swap}Unknown function call 4\n"},
        {"code above 60", connected([o](Connection& c) { c.send(header(o, 4, 61)); }), 1,
         "Request: Connection\n{swap}Unknown function call 61\n"},
        {"code without an operation", connected([o](Connection& c) { c.send(req::open(o, 0, 0, "/")); }), 1,
         "Request: Connection\n{swap}Unknown function call 1\n"},
    };
    // Every case gets a fresh peer, and each must end by exiting rather than by a signal or the
    // time limit.
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        ServedPeer peer(peertest::test_table());
        Connection client = peer.connect(o);
        c.client(client);
        const Ending end = peer.wait();
        EXPECT_FALSE(end.timed_out);
        EXPECT_EQ(end.signal, 0);
        EXPECT_EQ(end.status, c.status);
        EXPECT_EQ(end.err, expected(c.err, peer));
    }
}

// The test table answers REQ_GETPID under the unassigned code 4. Unconverted, it reaches the
// client as it is. When the orders differ the peer cannot convert it and exits with 1, logging an
// internal error.
TEST_P(Service, ReplyUnderAnUnassignedCodeCannotBeConverted)
{
    ServedPeer peer(peertest::test_table());
    Connection client = peer.connect(order());
    client.handshake();
    client.send(req::header_only(order(), REQ_GETPID));
    if (swapped()) {
        const Ending end = peer.wait();
        EXPECT_EQ(end.status, 1);
        EXPECT_EQ(end.err, "Request: Connection\nSwapping the requests\n"
                           "internal error, Unknown function call 4\n");
    } else {
        EXPECT_EQ(client.receive().code(), 4);
    }
}

TEST_P(Service, VerboseLinesStartWithSecondsSinceTheConnectionBegan)
{
    ServedPeer peer(peertest::test_table());
    Connection client = peer.connect(order());
    client.handshake();
    // The pause puts at least 0.3 s between the connection and the last logged line; REQ_SETSID
    // logs no line of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client.call(req::header_only(order(), REQ_SETSID));
    client.close();
    const Ending end = peer.wait();
    // Each line: the seconds, a space, the line the loop would print without them.
    std::vector<std::pair<std::string, std::string>> lines;
    // Splits each line at its first space into the seconds and the rest; every line must end with
    // a newline.
    for (std::size_t at = 0; at < end.raw_err.size();) {
        const std::size_t nl = end.raw_err.find('\n', at);
        ASSERT_NE(nl, std::string::npos) << end.raw_err;
        const std::string line = end.raw_err.substr(at, nl - at);
        const std::size_t space = line.find(' ');
        lines.emplace_back(line.substr(0, space), line.substr(space + 1));
        at = nl + 1;
    }
    if (swapped()) {
        // The swap line carries no seconds: split at its own space, it still joins back whole, and
        // it is then removed from the list.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1].first + " " + lines[1].second, "Swapping the requests");
        lines.erase(lines.begin() + 1);
    }
    ASSERT_EQ(lines.size(), 2u) << end.raw_err;
    EXPECT_EQ(lines[0].second, "Request: Connection");
    EXPECT_EQ(lines[1].second, "Nothing there EOF (" + std::to_string(peer.server_fd()) + ")");
    for (const auto& [seconds, rest] : lines) {
        char again[32];
        // The seconds must be printed with three significant digits: reformatting with %.3g
        // reproduces them exactly, as "0.301" would and "0.3012" would not.
        std::snprintf(again, sizeof again, "%.3g", std::stod(seconds));
        EXPECT_EQ(seconds, again);
    }
    EXPECT_LT(std::stod(lines[0].first), std::stod(lines[1].first));
    EXPECT_GE(std::stod(lines[1].first), 0.3);
}

// The harness reads logs through without_elapsed: the seconds go, however
// many requests logged nothing between them, and a line's own leading
// result stays.
TEST(WithoutElapsed, DropsOnlyTheSecondsBeforeALine)
{
    struct Case {
        const char* raw;
        const char* kept;
    };
    // "0.25 " with no newline leaves nothing. A line such as "putenv(A=1)" that starts without a
    // number is kept whole.
    const Case cases[] = {
        {"0.000123 Request: Connection\n", "Request: Connection\n"},
        {"1.2e-05 3.4e-05 12.5 Request: 0 = close(4)\n", "Request: 0 = close(4)\n"},
        {"0.5 0 = fsync(4)\n", "0 = fsync(4)\n"},
        {"0.5 -1 = setuid(0)\n0.75 3 = dup2(1,3)\n", "-1 = setuid(0)\n3 = dup2(1,3)\n"},
        {"putenv(A=1)\n1 Nothing there EOF (3)\n", "putenv(A=1)\nNothing there EOF (3)\n"},
        {"0.25 ", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(peertest::without_elapsed(c.raw), c.kept) << c.raw;
}

}  // namespace
