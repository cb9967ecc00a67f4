// peerctl and democlient against a stand-in for the peer that breaks its
// replies: cut at chosen offsets, dripped, followed by a flood or a drip
// after the last one, a listing that never ends, a stale errno at a
// listing's end, control characters in names, a program that never ends.
// Every run is bounded in time by the clients' own limits, set short here;
// the test's limit only catches a client that is not.
#include "hostile.hpp"
#include "launched.hpp"
#include "testkit/files.hpp"
#include "testkit/process.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

namespace {

using namespace std::chrono_literals;
using peertest::Answer;
using peertest::host_reply;
using Strings = std::vector<std::string>;
using Then = Answer::Then;

std::string entry(const std::string& name)
{
    std::string data = name + '\0';
    data.resize((data.size() + 3) & ~std::size_t{3}, '\0');
    return host_reply(8, {0, 0}, data);
}

// Changes the answer to the nth request of a code (counted from 1), given
// the answer a well-behaved peer would send; nothing leaves it as it is.
using Mutation = std::function<std::optional<Answer>(std::uint8_t code, int nth, const Answer& normal)>;

struct Host {
    Strings names = {"b", "a"};
    std::int32_t end_errno = 0;  // the errno a listing's end carries
};

// A well-behaved peer for the requests peerctl and democlient send here,
// with the mutation applied.
peertest::Responder host(const Host& h, const Mutation& mutate)
{
    return [h, mutate, counts = std::map<std::uint8_t, int>()](const std::string& request) mutable {
        const auto code = static_cast<std::uint8_t>(request[2]);
        const int nth = ++counts[code];
        Answer normal;
        switch (code) {
        case 7: normal.reply = host_reply(7, {1, 0}); break;
        case 8:
            normal.reply = static_cast<std::size_t>(nth) <= h.names.size() ? entry(h.names[nth - 1])
                                                                           : host_reply(8, {-1, h.end_errno});
            break;
        // What ls asks of its operand first: a directory.
        case 18: normal.reply = host_reply(18, {0, 0, 040755, 2, 1, 1, 0, 0, 4096, 0, 0, 0}); break;
        case 32: normal.reply = host_reply(32, {0, 0, 0100644, 1, 1, 1, 0, 0, 5, 0, 0, 0}); break;
        case 1: normal.reply = host_reply(1, {5, 0}); break;
        case 2:
            normal.reply = nth == 1 ? host_reply(2, {5, 0}, std::string("hello\0\0\0", 8)) : host_reply(2, {0, 0});
            break;
        case 11: normal.reply = host_reply(11, {4}, std::string("A=b\0", 4)); break;
        case 23: normal.reply = host_reply(23, {42, 0}); break;
        case 48: normal.reply = host_reply(48, {42, 0, 0}); break;
        default: normal.reply = host_reply(code, {0, 0}); break;
        }
        return mutate(code, nth, normal).value_or(normal);
    };
}

// The nth reply of code changed by change.
Mutation at(std::uint8_t code, int nth, const std::function<Answer(const Answer&)>& change)
{
    return [=](std::uint8_t c, int n, const Answer& normal) -> std::optional<Answer> {
        if (c != code || (nth != 0 && n != nth))
            return std::nullopt;
        return change(normal);
    };
}

Mutation cut(std::uint8_t code, std::size_t offset, Then then)
{
    return at(code, 1, [=](const Answer& a) { return Answer{a.reply.substr(0, offset), then}; });
}

Mutation followed_by(std::uint8_t code, Then then)
{
    return at(code, 1, [=](const Answer& a) { return Answer{a.reply, then, 50ms}; });
}

const Mutation kNone = [](std::uint8_t, int, const Answer&) { return std::nullopt; };

struct Expected {
    std::string out;  // peerctl: all of it; democlient: a line of it
    std::string err;  // peerctl only
    int status;
};

struct Case {
    const char* name;
    Host host;
    Mutation mutate;
    Strings peerctl;  // the command
    Expected ctl;
    Strings demo;  // democlient's words; empty: not run
    Expected demo_expected;
};

const std::string kListing = "a\nb\n";
const std::string kLongName(65507, 'n');
const std::string kPastBytes = "the peer's listing goes on past 67108864 bytes of names";

const Case kCases[] = {
    {"a listing cut inside a name, then closed", {}, cut(8, 14, Then::close), {"ls", "d"},
     {"", "peerctl: peer closed the connection\n", 1}, {"-ls", "d"},
     {"democlient: peer closed the connection\n", "", 1}},
    {"a listing cut inside its header, then silent", {}, cut(8, 2, Then::hang), {"ls", "d"},
     {"", "peerctl: no reply from peer in time\n", 1}, {"-ls", "d"},
     {"democlient: no reply from peer in time\n", "", 1}},
    // Without one deadline for the whole reply, 65520 bytes at this pace
    // would take nearly an hour.
    {"a read of a whole message, dripped", {},
     at(2, 1, [](const Answer&) { return Answer{host_reply(2, {65508, 0}, std::string(65508, 'd')), Then::next, 50ms}; }),
     {"get", "f"}, {"", "peerctl: no reply from peer in time\n", 1}, {"-cat", "f"},
     {"democlient: no reply from peer in time\n", "", 1}},
    {"a flood after the last reply", {}, followed_by(11, Then::flood), {"env"}, {"A=b\n", "", 0}, {"-env"},
     {"democlient: the peer sent what nobody asked for\n", "", 1}},
    {"a drip after the last reply", {}, followed_by(11, Then::drip), {"env"}, {"A=b\n", "", 0}, {"-env"},
     {"democlient: the peer sent what nobody asked for\n", "", 1}},
    {"silence after the last reply, and no close", {}, followed_by(11, Then::hang), {"env"}, {"A=b\n", "", 0},
     {"-env"}, {"democlient: the peer did not close in time\n", "", 1}},
    {"a flood after a reply in the middle", {}, followed_by(7, Then::flood), {"ls", "d"},
     {"", "peerctl: the peer answered readdir with a reply of code 120\n", 1}, {"-ls", "d"},
     {"democlient: peer's readdir reply (code 120, 30840 bytes) answers request 8\n", "", 1}},
    {"a listing that never ends", {}, at(8, 0, [](const Answer&) { return Answer{entry(kLongName)}; }),
     {"ls", "d"}, {"", "peerctl: readdir d: " + kPastBytes + "\n", 1}, {"-ls", "d"},
     {"democlient: " + kPastBytes + "\n", "", 1}},
    {"a stale errno at a listing's end", {{"b", "a"}, 22}, kNone, {"ls", "d"}, {kListing, "", 0}, {"-ls", "d"},
     {"democlient:   b            100644        5 bytes\n", "", 0}},
    // Not a terminal: the bytes as they are.
    {"control characters in names", {{"\x1b[31mred", "two\nlines"}, 0}, kNone, {"ls", "d"},
     {"\x1b[31mred\ntwo\nlines\n", "", 0}, {}, {}},
    {"a program that never ends", {}, at(48, 1, [](const Answer&) { return Answer{{}, Then::hang}; }),
     {"-w", "1", "run", "/bin/true"},
     {"", "peerctl: waitpid 42: the program did not end within 1 s (-w)\n", 1}, {"-run", "/bin/true"},
     {"democlient: no reply from peer in time\n", "", 1}},
};

testkit::RunResult run(const Strings& argv)
{
    testkit::RunOptions options;
    options.timeout = 20s;
    return testkit::run(argv, options);
}

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// One test a case, so that ctest can run their waits side by side.
class HostileReplies : public ::testing::TestWithParam<Case> {};

INSTANTIATE_TEST_SUITE_P(Cases, HostileReplies, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0)
            c = '_';
    return name;
});

TEST_P(HostileReplies, ClientsEndInTimeWithAMessage)
{
    const Case& c = GetParam();
    {
        {
            const peertest::HostilePeer peer(host(c.host, c.mutate));
            Strings argv{PEERCTL_PROGRAM, "-t", "1", "-p", peer.port()};
            argv.insert(argv.end(), c.peerctl.begin(), c.peerctl.end());
            const testkit::RunResult r = run(argv);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.out, c.ctl.out);
            EXPECT_EQ(r.err, c.ctl.err);
            EXPECT_EQ(r.status, c.ctl.status);
        }
        if (c.demo.empty())
            return;
        const peertest::HostilePeer peer(host(c.host, c.mutate));
        Strings argv{DEMO_CLIENT_PROGRAM, "-peer", peer.port(), "-t", "1"};
        argv.insert(argv.end(), c.demo.begin(), c.demo.end());
        const testkit::RunResult r = run(argv);
        EXPECT_FALSE(r.timed_out);
        EXPECT_NE(r.out.find(c.demo_expected.out), std::string::npos) << r.out;
        EXPECT_EQ(r.status, c.demo_expected.status);
    }
}

// SIGINT or SIGTERM while get waits for the data or run for the program's
// end: the run ends by the signal with a message, and get's partial copy is
// gone.
TEST(HostilePeer, SignalsEndAWaitAndLeaveNoScrap)
{
    const auto silent = [](std::uint8_t code) { return at(code, 1, [](const Answer&) { return Answer{{}, Then::hang}; }); };
    const struct {
        const char* name;
        std::uint8_t waits_for;
        Strings command;
    } waits[] = {
        {"get", 2, {"get", "f", "@/copy"}},
        {"run", 48, {"run", "/bin/true"}},
    };
    for (const int signal : {SIGINT, SIGTERM}) {
        for (const auto& w : waits) {
            SCOPED_TRACE(std::string(w.name) + " " + strsignal(signal));
            testkit::TempDir dir;
            peertest::Subreaper reaper;
            peertest::HostilePeer peer(host({}, silent(w.waits_for)));
            Strings argv{PEERCTL_PROGRAM, "-p", peer.port()};
            for (const std::string& word : w.command)
                argv.push_back(word == "@/copy" ? dir.file("copy") : word);
            peertest::Launched ctl(argv, {});
            ASSERT_TRUE(peer.saw(w.waits_for, 10s));
            ASSERT_EQ(kill(ctl.pid(), signal), 0);
            const peertest::Ending end = ctl.wait(10s);
            EXPECT_EQ(end.signal, signal);
            EXPECT_EQ(end.err, std::string("peerctl: interrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                                   "\n");
            EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
            EXPECT_EQ(reaper.collect(5s), 0);
        }
    }
}

}  // namespace
