// The client library refuses what no request allows: replies whose code,
// length, strings, lists or counts do not fit, requests the peer could not
// take, and reads answered out of turn.
#include "lenient.hpp"
#include "listing.hpp"
#include "pipeline.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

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

// The end of a listing answers -1 with whatever errno was left; only the
// error readdir itself reports for a stream is one.
TEST(Listing, EndsAtMinusOneUnlessTheErrorIsEbadf)
{
    EXPECT_FALSE(readdir_failed({-1, 0, {}}));
    EXPECT_FALSE(readdir_failed({-1, 22, {}}));
    EXPECT_FALSE(readdir_failed({-1, 2, {}}));
    EXPECT_TRUE(readdir_failed({-1, 9, {}}));
    EXPECT_FALSE(readdir_failed({0, 9, {"name"}}));

    const Message a = read_reply(REQ_READDIR, 0, std::string("a\0\0\0", 4));
    const Message bc = read_reply(REQ_READDIR, 0, std::string("bc\0\0", 4));
    {
        CannedPeer stale({a, bc, read_reply(REQ_READDIR, -1, "", 22)});
        const Listing listing = read_directory(stale.client(), 1);
        EXPECT_EQ(listing.names, (std::vector<std::string>{"a", "bc"}));
        EXPECT_EQ(listing.errnum, 0);
    }
    CannedPeer bad({a, read_reply(REQ_READDIR, -1, "", 9)});
    EXPECT_EQ(read_directory(bad.client(), 1).errnum, 9);
}

TEST(Listing, BoundedInEntriesAndBytes)
{
    const Message a = read_reply(REQ_READDIR, 0, std::string("a\0\0\0", 4));
    const Message bc = read_reply(REQ_READDIR, 0, std::string("bc\0\0", 4));
    const struct {
        ListingLimits limits;
        const char* why;  // empty: within the bounds
    } cases[] = {
        {{3, 4}, ""},
        {{2, 3}, "the peer's listing goes on past 2 entries"},
        {{3, 2}, "the peer's listing goes on past 2 bytes of names"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        CannedPeer peer({a, bc, a, read_reply(REQ_READDIR, -1, "", 0)});
        try {
            EXPECT_EQ(read_directory(peer.client(), 1, c.limits).names.size(), 3u);
            EXPECT_STREQ(c.why, "");
        }
        catch (const ListingTooLong& e) {
            EXPECT_STREQ(e.what(), c.why);
        }
    }
}

// A peer that sends the bytes given, then one byte every 20 ms, and never
// closes until the test ends.
class DrippingPeer {
public:
    explicit DrippingPeer(const Message& first)
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            throw std::runtime_error("socketpair");
        client_.emplace(ends[0], kOrder, std::chrono::milliseconds(300));
        peer_ = ends[1];
        thread_ = std::thread([this, first] {
            bool sent = ::send(peer_, first.data(), first.size(), MSG_NOSIGNAL) >= 0;
            for (std::unique_lock lock(mutex_); sent && !done_;) {
                if (!ended_.wait_for(lock, std::chrono::milliseconds(20), [&] { return done_; }))
                    sent = ::send(peer_, "x", 1, MSG_NOSIGNAL) == 1;
            }
        });
    }
    ~DrippingPeer()
    {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
        ::close(peer_);
    }
    DrippingPeer(const DrippingPeer&) = delete;
    DrippingPeer& operator=(const DrippingPeer&) = delete;
    Connection& client() { return *client_; }

private:
    int peer_ = -1;
    std::optional<Connection> client_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

// However the bytes come, a reply must be whole within the limit: a drip
// that keeps each wait short does not keep the client waiting longer.
TEST(Deadline, CountsForTheWholeReply)
{
    const Message promise = header(kOrder, 1000, REQ_READ);
    const struct {
        const char* name;
        std::function<void(Connection&)> wait;
    } waits[] = {
        {"receive", [](Connection& c) { c.receive(); }},
        {"read_to_end", [](Connection& c) { read_to_end(c, 3, [](std::span<const std::uint8_t>) {}, 1, 4); }},
    };
    for (const auto& w : waits) {
        SCOPED_TRACE(w.name);
        DrippingPeer peer(promise);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(w.wait(peer.client()), TimedOut);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// The end of a connection is waited for within a time and a number of
// bytes; an interruption cuts any wait short.
TEST(Deadline, EndOfTheConnectionAndInterruptions)
{
    {
        CannedPeer owed({read_reply(REQ_READ, 0, "")});
        EXPECT_EQ(owed.client().wait_closed(std::chrono::seconds(5), 12), Closing::closed);
    }
    {
        CannedPeer unasked({read_reply(REQ_READ, 0, "")});
        EXPECT_EQ(unasked.client().wait_closed(std::chrono::seconds(5), 11), Closing::unasked);
    }
    {
        // Within the bytes allowed, but never closing.
        DrippingPeer slow({});
        EXPECT_EQ(slow.client().wait_closed(std::chrono::milliseconds(100), 1000), Closing::late);
    }
    {
        DrippingPeer dripping({});
        EXPECT_EQ(dripping.client().wait_closed(std::chrono::seconds(5), 0), Closing::unasked);
    }
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    ASSERT_EQ(write(pipe_ends[1], "!", 1), 1);
    DrippingPeer peer(header(kOrder, 1000, REQ_READ));
    peer.client().set_limit(std::chrono::milliseconds(-1));
    peer.client().set_interrupt(pipe_ends[0]);
    EXPECT_THROW(peer.client().receive(), Interrupted);
    EXPECT_THROW(peer.client().wait_closed(), Interrupted);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

}  // namespace
