// The client library refuses what no request allows: replies whose code,
// length, strings, lists or counts do not fit, requests the peer could not
// take, and reads answered out of turn.
#include "lenient.hpp"
#include "pipeline.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>
#include <string>

namespace {

using namespace peerclient;
using namespace std::string_literals;

const ByteOrder kOrder = ByteOrder::big;

// A reply as the peer would send it: words, then data, its length said.
Reply reply(std::uint8_t code, std::initializer_list<std::int32_t> words, const std::string& data = {},
            std::optional<std::uint8_t> request = std::nullopt)
{
    MessageBuilder builder(kOrder, code);
    for (const std::int32_t w : words)
        builder.word(static_cast<std::uint32_t>(w));
    return Reply(kOrder, builder.bytes(data).done(), request);
}

TEST(StrictReplies, WellFormedRepliesDecode)
{
    EXPECT_EQ(reply(REQ_READDIR, {0, 0}, std::string("name\0\0\0\0", 8)).readdir(), (DataReply{0, 0, "name"}));
    EXPECT_EQ(reply(REQ_READDIR, {-1, 0}).readdir(), (DataReply{-1, 0, ""}));
    EXPECT_EQ(reply(REQ_READ, {5, 0}, std::string("abcde\0\0\0", 8)).read(), (DataReply{5, 0, "abcde"}));
    EXPECT_EQ(reply(REQ_READLINK, {4, 0}, "/tmp").readlink(), (DataReply{4, 0, "/tmp"}));
    EXPECT_EQ(reply(REQ_GETENV, {8}, std::string("A=1\0B=2\0", 8)).getenv(), (EnvReply{8, {"A=1", "B=2"}}));
    EXPECT_EQ(reply(REQ_GETSERVBYNAME, {23, 1, 0, 0}, "telnet\0tcp\0tn\0\0\0"s).service(),
              (ServiceEntry{23, 1, 0, 0, "telnet", "tcp", {"tn"}}));
    EXPECT_EQ(reply(REQ_GETHOSTBYNAME, {0, 0, 1, 4, 2}, std::string("h\0\x7f\0\0\x01\0\0", 8)).host().addresses,
              (std::vector<std::string>{std::string("\x7f\0\0\x01", 4)}));
    EXPECT_EQ(reply(REQ_STAT, {-1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, REQ_STAT).stat().errnum, 2);
}

TEST(StrictReplies, RefusedWithTheReason)
{
    const std::string stat_words(40, '\0');
    const struct {
        const char* name;
        std::function<void()> decode;
        const char* why;
    } cases[] = {
        {"a name without its NUL", [] { reply(REQ_READDIR, {0, 0}, "abcd").readdir(); }, "runs past its end"},
        {"a name followed by more than padding",
         [] { reply(REQ_READDIR, {0, 0}, std::string("ab\0\0xxxx", 8)).readdir(); }, "should be 16 bytes"},
        {"a readdir result that is neither 0 nor -1", [] { reply(REQ_READDIR, {3, 0}).readdir(); }, "result 3"},
        {"a path without its NUL", [] { reply(REQ_GETCWD, {1, 0}, "/tmp").getcwd(); }, "runs past its end"},
        {"a read longer than its data", [] { reply(REQ_READ, {100, 0}, "abcd").read(); }, "says 100 bytes"},
        {"a read shorter than its data", [] { reply(REQ_READ, {1, 0}, "abcdefgh").read(); }, "should be 16"},
        {"a failed read carrying data", [] { reply(REQ_READ, {-1, 5}, "abcd").read(); }, "should be 12"},
        {"an environment beyond the reply", [] { reply(REQ_GETENV, {100}, std::string("A=b\0", 4)).getenv(); },
         "says 100 bytes at 8 but carries 4"},
        {"a negative environment size", [] { reply(REQ_GETENV, {-4}).getenv(); }, "says -4 bytes"},
        {"an alias list running past the end",
         [] { reply(REQ_GETSERVBYNAME, {23, 5, 0, 0}, "telnet\0tcp\0tn\0\0\0"s).service(); },
         "runs past its end"},
        {"a negative alias count",
         [] { reply(REQ_GETSERVBYNAME, {23, -1, 0, 0}, "telnet\0tcp\0\0"s).service(); },
         "counts -1 strings"},
        {"addresses beyond the reply",
         [] { reply(REQ_GETHOSTBYNAME, {0, 0, 2, 4, 2}, std::string("h\0\x7f\0\0\x01\0\0", 8)).host(); },
         "says 4 bytes at 30"},
        {"a user entry cut short",
         [] { reply(REQ_GETPWNAM, {0, 0, 0, 0}, std::string("root\0x\0\0", 8)).user(); }, "runs past its end"},
        {"a reply to another request", [] { reply(REQ_UNLINK, {0, 0}, {}, REQ_STAT).status(); },
         "answers request 18"},
        {"a decoder for another reply", [] { reply(REQ_UNLINK, {0, 0}).readdir(); }, "is not one"},
        {"a status where the reply has none", [] { reply(REQ_GETUID, {0}).status(); }, "is not one"},
        {"a stat reply of a status's length", [&] { reply(REQ_STAT, {0, 0}, stat_words + "more").stat(); },
         "length its request does not allow"},
        {"a status reply longer than 12", [] { reply(REQ_CLOSE, {0, 0}, "abcd").status(); },
         "length its request does not allow"},
        {"a length field that is not the bytes'",
         [] {
             Message bytes = MessageBuilder(kOrder, REQ_CLOSE).word(0).word(0).done();
             bytes[1] = 16;
             Reply(kOrder, bytes).status();
         },
         "says its length is 16"},
        {"a connection reply of a status's length", [] { reply(REQ_CONNECTION, {0, 0}).connection(); },
         "length its request does not allow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.decode();
            ADD_FAILURE() << "decoded";
        }
        catch (const ProtocolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
    }
    // Too short for its words: said as such.
    EXPECT_THROW(reply(REQ_STAT, {0, 0}).stat(), std::out_of_range);
}

// The peer's own tests decode made-up replies; their path skips the checks.
TEST(StrictReplies, LenientPathCutsInstead)
{
    const Reply strict = reply(REQ_GETCWD, {1, 0}, "/tmp");
    EXPECT_EQ(peertest::LenientReply(strict).getcwd().data, "/tmp");
    EXPECT_EQ(peertest::LenientReply(reply(REQ_GETENV, {100}, std::string("A=b\0", 4))).getenv().strings,
              (std::vector<std::string>{"A=b"}));
}

TEST(Requests, LongerThanThePeerTakesAreRefusedWhenBuilt)
{
    // 4 header bytes, the path and its NUL.
    EXPECT_EQ(req::stat(kOrder, std::string(kMessageSize - 5, 'p')).size(), kMessageSize);
    try {
        req::stat(kOrder, std::string(kMessageSize - 4, 'p'));
        ADD_FAILURE() << "built";
    }
    catch (const RequestTooLong& e) {
        EXPECT_EQ(e.size, kMessageSize + 1);
        EXPECT_STREQ(e.what(), "request of 65521 bytes is longer than the peer takes (65520)");
    }
    EXPECT_THROW(req::write(kOrder, 3, std::string(kTransferLimit + 1, 'd')), RequestTooLong);
    EXPECT_NO_THROW(req::write(kOrder, 3, std::string(kTransferLimit, 'd')));
}

// read_to_end against canned replies, all in the socket before it starts.
class CannedPeer {
public:
    explicit CannedPeer(const std::vector<Message>& replies)
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            throw std::runtime_error("socketpair");
        peer_ = ends[1];
        client_.emplace(ends[0], kOrder, std::chrono::seconds(60));
        for (const Message& r : replies)
            if (::send(peer_, r.data(), r.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(r.size()))
                throw std::runtime_error("send");
        ::shutdown(peer_, SHUT_WR);
    }
    ~CannedPeer() { ::close(peer_); }
    CannedPeer(const CannedPeer&) = delete;
    CannedPeer& operator=(const CannedPeer&) = delete;
    Connection& client() { return *client_; }

private:
    int peer_ = -1;
    std::optional<Connection> client_;
};

Message read_reply(std::uint8_t code, std::int32_t result, const std::string& data, std::int32_t errnum = 0)
{
    return MessageBuilder(kOrder, code)
        .word(static_cast<std::uint32_t>(result))
        .word(static_cast<std::uint32_t>(errnum))
        .bytes(data)
        .done();
}

TEST(ReadToEnd, ChecksEveryReply)
{
    std::string got;
    const Sink sink = [&](std::span<const std::uint8_t> d) { got.append(d.begin(), d.end()); };
    {
        CannedPeer peer({read_reply(REQ_READ, 4, "abcd"), read_reply(REQ_READ, 1, std::string("e\0\0\0", 4))});
        EXPECT_EQ(read_to_end(peer.client(), 3, sink, 1, 4), 5u);
        EXPECT_EQ(got, "abcde");
    }
    const struct {
        const char* name;
        Message second;
        const char* why;
    } cases[] = {
        {"a reply of another code", read_reply(REQ_WRITE, 0, ""), "with a reply of code 3"},
        {"more than it carries", read_reply(REQ_READ, 4, "ab"), "more than it carries"},
        {"more than was asked", read_reply(REQ_READ, 8, "abcdefgh"), "more than it carries"},
        {"data after a short read", read_reply(REQ_READ, 1, "abcdefgh"), "a read of 1 bytes with 20"},
        {"data with a failure", read_reply(REQ_READ, -1, "abcd", 5), "a read of -1 bytes with 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CannedPeer peer({read_reply(REQ_READ, 4, "abcd"), c.second});
        try {
            read_to_end(peer.client(), 3, sink, 1, 4);
            ADD_FAILURE() << "read";
        }
        catch (const ProtocolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
    }
    // A failure is the peer's answer, not a fault of the reply.
    CannedPeer failing({read_reply(REQ_READ, 4, "abcd"), read_reply(REQ_READ, -1, "", 5)});
    EXPECT_THROW(read_to_end(failing.client(), 3, sink, 1, 4), ReadFailed);
}

// A reply received by call knows its request: another code is refused even
// where the decoder would take it.
TEST(Call, ReplyOfAnotherCodeIsRefused)
{
    CannedPeer peer({read_reply(REQ_UNLINK, 0, ""), read_reply(REQ_STAT, 0, std::string(40, '\0'))});
    EXPECT_THROW(peer.client().call(req::stat(kOrder, "x")).status(), ProtocolError);
    EXPECT_EQ(peer.client().call(req::stat(kOrder, "x")).stat().result, 0);
}

}  // namespace
