// The process requests through a real `peer -d`, its SIGCHLD handler and
// the processes it starts: who serves the connection after a fork, an exec,
// a failed exec or an _exit; what a started program inherits; and the exit
// statuses that waitpid reports. The peer is started with SIGPIPE ignored
// and SIGUSR1 and SIGCHLD blocked, which its programs must not inherit; the
// blocked SIGCHLD must not keep it from collecting its children either.
#include "launched.hpp"
#include "testkit/files.hpp"
#include "testkit/numbers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace peerclient;
using peertest::Ending;
using peertest::Launched;
using Strings = std::vector<std::string>;

constexpr std::int32_t kWireEnoent = 2, kWireEchild = 10, kWireEinval = 22, kWireEperm = 1, kWireEsrch = 3;

std::string probe_dir()
{
    const std::string path = CHILDPROBE_PROGRAM;
    return path.substr(0, path.rfind('/'));
}

// The descriptors of process pid that a program it executes would keep.
std::vector<int> inheritable_fds(pid_t pid)
{
    std::vector<int> fds;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr)
        return fds;
    while (const dirent* entry = readdir(listing)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string info =
            testkit::read_file("/proc/" + std::to_string(pid) + "/fdinfo/" + entry->d_name);
        const std::size_t flags = info.find("flags:\t");
        const std::optional<long> fd = testkit::decimal(entry->d_name, 0, INT_MAX);
        if (fd && flags != std::string::npos && (std::stoul(info.substr(flags + 7), nullptr, 8) & O_CLOEXEC) == 0)
            fds.push_back(static_cast<int>(*fd));
    }
    closedir(listing);
    std::sort(fds.begin(), fds.end());
    return fds;
}

std::vector<int> numbers(const std::string& text)
{
    std::vector<int> values;
    std::istringstream in(text);
    for (int value; in >> value;)
        values.push_back(value);
    std::sort(values.begin(), values.end());
    return values;
}

// The probe's report: each line's first word and the rest of the line.
std::map<std::string, std::string> report(const std::string& path)
{
    std::map<std::string, std::string> fields;
    if (!peertest::wait_for_file(path, 60s))
        return fields;
    std::istringstream in(testkit::read_file(path));
    for (std::string line; std::getline(in, line);) {
        const std::size_t space = line.find(' ');
        fields[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return fields;
}

class ProcessOps : public ::testing::TestWithParam<ByteOrder> {
protected:
    void SetUp() override
    {
        peer_ = std::make_unique<Launched>(
            Strings{CHILDPROBE_PROGRAM, "-wrap", PEER_PROGRAM, "-d", "-v", "--"},
            Strings{"PATH=" + probe_dir() + ":/usr/bin:/bin", "PEER_TEST_MARK=1"});
        const std::string line = peer_->read_line(60s);
        const std::uint16_t port = peertest::announced_port(line);
        ASSERT_NE(port, 0) << line << peer_->err();
        client_ = std::make_unique<Connection>(dial_loopback(port), order());
        client_->handshake();
    }
    void TearDown() override
    {
        client_.reset();
        if (peer_)
            peer_->wait(60s);
        EXPECT_EQ(reaper_.collect(60s), 0) << "processes were left running";
    }

    ByteOrder order() const { return GetParam(); }
    Connection& client() { return *client_; }
    pid_t peer_pid() const { return peer_->pid(); }

    Status call(const Message& request) { return client().call(request).status(); }
    WaitReply wait_for(pid_t pid, int options = 0)
    {
        return client().call(req::waitpid(order(), pid, options)).waitpid();
    }
    // Until pid has ended and the peer has collected it: kill(pid, 0) then
    // finds no such process.
    bool collected(pid_t pid)
    {
        for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(2ms))
            if (call(req::kill(order(), pid, 0)) == Status{-1, kWireEsrch})
                return true;
        return false;
    }
    Strings probe(const std::string& report_name, int status, int sleep_ms = 0)
    {
        Strings args{CHILDPROBE_PROGRAM, dir_.file(report_name), std::to_string(status)};
        if (sleep_ms > 0)
            args.push_back(std::to_string(sleep_ms));
        return args;
    }
    // The peer's verbose log without the seconds before each request.
    std::string log() const { return peer_->err(); }
    // Ends the connection and the peer; its exit status.
    Ending end()
    {
        client_->close();
        Ending ending = peer_->wait(60s);
        peer_.reset();
        return ending;
    }

    testkit::TempDir dir_;
    peertest::Subreaper reaper_;
    std::unique_ptr<Launched> peer_;
    std::unique_ptr<Connection> client_;
};

INSTANTIATE_TEST_SUITE_P(BothOrders, ProcessOps, ::testing::Values(ByteOrder::little, ByteOrder::big),
                         [](const auto& info) { return std::string(order_name(info.param)); });

bool exited_with(const WaitReply& reply, pid_t pid, int status)
{
    return reply.result == pid && WIFEXITED(reply.status) && WEXITSTATUS(reply.status) == status;
}

// A started program's status arrives whether it ended before the waitpid
// request or after; once. What it inherited is the caller's environment
// and descriptors, never the connection or the peer's signal state.
TEST_P(ProcessOps, ForkNExecStatusReachesWaitpid)
{
    const std::vector<int> inheritable = inheritable_fds(peer_pid());
    const Status quick = call(req::forknexec(order(), CHILDPROBE_PROGRAM, probe("quick", 7)));
    ASSERT_GT(quick.result, 0);
    ASSERT_TRUE(collected(quick.result));
    EXPECT_TRUE(exited_with(wait_for(quick.result), quick.result, 7));
    EXPECT_EQ(wait_for(quick.result).result, -1);
    EXPECT_EQ(wait_for(quick.result).errnum, kWireEchild);

    const Status slow = call(req::forknexec(order(), CHILDPROBE_PROGRAM, probe("slow", 5, 300)));
    ASSERT_GT(slow.result, 0);
    EXPECT_EQ(wait_for(slow.result, WNOHANG).result, 0);
    EXPECT_TRUE(exited_with(wait_for(slow.result), slow.result, 5));

    // Not a child of the peer.
    EXPECT_EQ(wait_for(1).result, -1);
    EXPECT_EQ(wait_for(1).errnum, kWireEchild);

    auto started = report(dir_.file("quick"));
    EXPECT_EQ(started["pid"], std::to_string(quick.result));
    EXPECT_EQ(started["pgid"], std::to_string(quick.result));  // a group of its own
    EXPECT_EQ(numbers(started["fds"]), inheritable);
    EXPECT_EQ(started["sigpipe"], "default");
    EXPECT_EQ(started["sigchld"], "default");
    EXPECT_EQ(started["blocked"], "");
    EXPECT_EQ(started["argv"], std::string(CHILDPROBE_PROGRAM) + " " + dir_.file("quick") + " 7");

    const std::string q = std::to_string(quick.result);
    EXPECT_NE(log().find("Request: ForkNExec\n" CHILDPROBE_PROGRAM " " CHILDPROBE_PROGRAM " " + dir_.file("quick") +
                         " 7\n"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find(q + " = waitpid(" + q + ",*,0)\n"), std::string::npos) << log();
    EXPECT_NE(log().find("-1 = waitpid(" + q + ",*,0)\n"), std::string::npos) << log();
}

// Ended children the client has not waited for yet are collected at once,
// none left a zombie, and each status answers once, however many there are.
TEST_P(ProcessOps, UnwaitedChildrenLeaveNoZombiesAndKeepTheirStatuses)
{
    constexpr int kStarted = 200;
    std::vector<pid_t> started;
    for (int i = 0; i < kStarted; ++i) {
        started.push_back(call(req::forknexec(order(), "/bin/true", {"true"})).result);
        ASSERT_GT(started.back(), 0);
    }
    bool none_left = false;
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         !none_left && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms))
        none_left = peertest::children_of(peer_pid()).empty();
    EXPECT_TRUE(none_left) << "ended children left as zombies";

    for (const pid_t pid : started)
        ASSERT_TRUE(exited_with(wait_for(pid, WNOHANG), pid, 0)) << pid;
    EXPECT_EQ(wait_for(-1, WNOHANG), (WaitReply{-1, kWireEchild, 0}));
}

TEST_P(ProcessOps, KillSignalsAChild)
{
    const Status child = call(req::forknexec(order(), CHILDPROBE_PROGRAM, probe("killed", 0, 10000)));
    ASSERT_GT(child.result, 0);
    EXPECT_EQ(call(req::kill(order(), child.result, SIGTERM)).result, 0);
    const WaitReply reply = wait_for(child.result);
    EXPECT_EQ(reply.result, child.result);
    EXPECT_TRUE(WIFSIGNALED(reply.status) && WTERMSIG(reply.status) == SIGTERM);
    EXPECT_EQ(call(req::kill(order(), child.result, 0)), (Status{-1, kWireEsrch}));
    const std::string c = std::to_string(child.result);
    EXPECT_NE(log().find("0 = kill(" + c + "," + std::to_string(SIGTERM) + ")\n"), std::string::npos) << log();
}

// Refused before anything is started, and the same process serves on.
TEST_P(ProcessOps, RefusedBeforeAnythingRuns)
{
    struct Case {
        const char* what;
        Message request;
        Status status;
    };
    const Case cases[] = {
        {"missing program", req::forknexec(order(), "/no/such/program", {"program"}), {-1, kWireEnoent}},
        // No search along PATH, which has /usr/bin and /bin.
        {"bare name", req::forknexec(order(), "true", {"true"}), {-1, kWireEnoent}},
        {"more arguments counted than sent", req::forknexec(order(), "/bin/true", {"true"}, 3), {-1, kWireEinval}},
        {"negative count", req::forknexec(order(), "/bin/true", {"true"}, -1), {-1, kWireEinval}},
        {"execvp counts too many", req::execvp(order(), "true", {"true"}, 2), {-1, kWireEinval}},
        {"execve environment beyond the request",
         MessageBuilder(order(), REQ_EXECVE).word(1).word(1000).string("/bin/true").string("true").string("A=1").done(),
         {-1, kWireEinval}},
        // Strings whose NUL the request does not hold.
        {"unterminated path", MessageBuilder(order(), REQ_FORKNEXEC).word(0).bytes("/bin/true").done(),
         {-1, kWireEinval}},
        {"unterminated argument", MessageBuilder(order(), REQ_EXECVP).word(1).string("true").bytes("true").done(),
         {-1, kWireEinval}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(call(c.request), c.status);
        EXPECT_EQ(client().call(req::header_only(order(), REQ_GETPID)).status().result, peer_pid());
    }
    EXPECT_EQ(log().find("Request: execv"), std::string::npos) << log();
}

// The child answers the fork and serves until it ends; then the parent
// takes the connection back, and the child's status is there to wait for.
TEST_P(ProcessOps, ForkHandsTheConnectionOverAndBack)
{
    const Reply forked = client().call(req::header_only(order(), REQ_FORK));
    ASSERT_EQ(forked.length(), 12);
    const pid_t child = forked.sword(4);
    ASSERT_GT(child, 0);
    EXPECT_NE(child, peer_pid());
    EXPECT_EQ(call(req::header_only(order(), REQ_GETPID)).result, child);
    EXPECT_EQ(call(req::header_only(order(), REQ_GETPPID)).result, peer_pid());

    EXPECT_EQ(client().call(req::exit(order(), 3)).bytes(), header(order(), 4, REQ__EXIT));
    EXPECT_EQ(call(req::header_only(order(), REQ_GETPID)).result, peer_pid());
    EXPECT_TRUE(exited_with(wait_for(child), child, 3));

    const std::string c = std::to_string(child), p = std::to_string(peer_pid());
    EXPECT_NE(log().find("Request: " + c + " = fork()\n"), std::string::npos) << log();
    EXPECT_NE(log().find(c + " = getpid()\n"), std::string::npos) << log();
    EXPECT_NE(log().find("Request: _exit(3)\nPARENT PEER RESTARTED\n"), std::string::npos) << log();
    EXPECT_NE(log().find(p + " = getpid()\n"), std::string::npos) << log();
    EXPECT_EQ(end().status, 0);
}

Message joined(std::initializer_list<Message> requests)
{
    Message all;
    for (const Message& request : requests)
        all.insert(all.end(), request.begin(), request.end());
    return all;
}

// Requests sent together with REQ_FORK are the child's to serve, and those
// sent together with the child's last request are the parent's: each is
// answered once, by the process that serves when its turn comes.
TEST_P(ProcessOps, PipelinedRequestsFollowTheConnectionAcrossAFork)
{
    const Message getpid_request = req::header_only(order(), REQ_GETPID);
    const Message getppid_request = req::header_only(order(), REQ_GETPPID);
    const auto answer = [&] { return client().receive().sword(4); };

    client().send(joined({req::header_only(order(), REQ_FORK), getpid_request, req::exit(order(), 0)}));
    const pid_t first = answer();
    ASSERT_GT(first, 0);
    EXPECT_EQ(answer(), first);
    EXPECT_EQ(client().receive().bytes(), header(order(), 4, REQ__EXIT));
    // The parent has not served what it had read ahead of the fork.
    EXPECT_EQ(call(getppid_request).result, getpid());

    client().send(joined({req::header_only(order(), REQ_FORK), req::exit(order(), 3), getpid_request, getppid_request}));
    const pid_t second = answer();
    ASSERT_GT(second, 0);
    EXPECT_EQ(client().receive().bytes(), header(order(), 4, REQ__EXIT));
    // The child's unserved requests went back to the parent.
    EXPECT_EQ(answer(), peer_pid());
    EXPECT_EQ(answer(), getpid());

    EXPECT_TRUE(exited_with(wait_for(first), first, 0));
    EXPECT_TRUE(exited_with(wait_for(second), second, 3));
    EXPECT_EQ(call(getpid_request).result, peer_pid());
    EXPECT_EQ(end().status, 0);
}

// Until process pid has ended: gone, or a zombie not collected yet.
bool ended(pid_t pid)
{
    for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(2ms)) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return true;
        const std::size_t name_end = line.rfind(')');
        if (name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'Z')
            return true;
    }
    return false;
}

// Until process pid is blocked in a read, where the copy waits for more of
// the connection.
bool blocked_reading(pid_t pid)
{
    const std::string in_read = std::to_string(SYS_read) + " ";
    for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(1ms)) {
        std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
        std::string line;
        if (std::getline(syscall, line) && line.starts_with(in_read))
            return true;
    }
    return false;
}

std::size_t count_of(const std::string& text, const std::string& piece)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

Message part(const Message& m, std::size_t from, std::size_t to = std::string::npos)
{
    return Message(m.begin() + static_cast<std::ptrdiff_t>(from),
                   m.begin() + static_cast<std::ptrdiff_t>(std::min(to, m.size())));
}

// However a fork's copy ends, killed from outside or by its own request or
// failing on one, its parent resumes at the request boundary the copy had
// reached, with what the copy had read and not served. A request the copy
// had begun is skipped whole with one message: its data, here a request
// that would remove a file, is never served as requests.
TEST_P(ProcessOps, ParentResumesWhereTheEndedCopyStopped)
{
    const ByteOrder o = order();
    const std::string victim = dir_.file("victim");
    testkit::write_file(victim, "");
    const Message unlink = req::unlink(o, victim);
    const std::int32_t sink = call(req::open(o, 2, 0, "/dev/null")).result;
    ASSERT_GE(sink, 0);
    const Message write = req::write(o, sink, std::string(unlink.begin(), unlink.end()));
    constexpr std::size_t kWriteData = 12;  // the data, the unlink request, begins here
    Message overlong = header(o, 0xffff, REQ_STAT);
    while (overlong.size() + unlink.size() <= 0xffff)
        overlong.insert(overlong.end(), unlink.begin(), unlink.end());
    overlong.resize(0xffff);
    const Message getpid_request = req::header_only(o, REQ_GETPID);

    // What the client sends, piece by piece; "first" and "last" are the
    // first copy made and the one that serves (the same with one copy).
    enum Piece {
        getpid_req, getpid_head, getpid_tail, write_req, write_head, write_tail,
        unknown, too_long, kill_first, kill_last,
    };
    // What a reply's result is.
    enum Answer { peer, first, last, written };
    struct Case {
        const char* what;
        int copies;  // forks made first
        std::vector<Piece> to_copy;  // sent at once
        std::size_t before;  // replies that come before the copy is killed
        bool killed;  // from outside; else it ends by itself
        std::vector<Piece> after;  // sent once it has ended
        std::vector<Answer> answers;  // every reply, in order
        bool skipped;
    };
    const Case cases[] = {
        {"killed by its own request, requests pipelined behind", 1,
         {kill_last, getpid_req, write_req, getpid_req}, 0, false, {}, {peer, written, peer}, false},
        {"killed inside a header", 1, {getpid_req, getpid_head}, 1, true, {getpid_tail, getpid_req},
         {last, peer, peer}, false},
        {"killed inside a body", 1, {getpid_req, write_head}, 1, true, {write_tail, getpid_req}, {last, peer}, true},
        // The copy had not begun the write: the parent serves it whole.
        {"unknown code, a write split across the end", 1, {unknown, write_head}, 0, false, {write_tail, getpid_req},
         {written, peer}, false},
        {"overlong request", 1, {too_long, getpid_req}, 0, false, {}, {peer}, true},
        {"a copy of a copy killed, then the copy", 2, {kill_last, getpid_req, kill_first, getpid_req}, 0, false, {},
         {first, peer}, false},
        {"a copy of a copy killed inside a body", 2, {getpid_req, write_head}, 1, true,
         {write_tail, getpid_req, kill_first, getpid_req}, {last, first, peer}, true},
    };
    std::size_t skips = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<pid_t> copies;
        for (int i = 0; i < c.copies; ++i) {
            copies.push_back(call(req::header_only(o, REQ_FORK)).result);
            ASSERT_GT(copies.back(), 0);
        }
        const auto message = [&](const std::vector<Piece>& pieces) {
            Message all;
            const auto add = [&all](const Message& m) { all.insert(all.end(), m.begin(), m.end()); };
            for (const Piece piece : pieces) {
                switch (piece) {
                case getpid_req: add(getpid_request); break;
                case getpid_head: add(part(getpid_request, 0, 2)); break;
                case getpid_tail: add(part(getpid_request, 2)); break;
                case write_req: add(write); break;
                case write_head: add(part(write, 0, kWriteData)); break;
                case write_tail: add(part(write, kWriteData)); break;
                case unknown: add(header(o, 4, 61)); break;
                case too_long: add(overlong); break;
                case kill_first: add(req::kill(o, copies.front(), SIGKILL)); break;
                case kill_last: add(req::kill(o, copies.back(), SIGKILL)); break;
                }
            }
            return all;
        };
        const std::map<Answer, std::int32_t> result_of = {{peer, peer_pid()},
                                                          {first, copies.front()},
                                                          {last, copies.back()},
                                                          {written, static_cast<std::int32_t>(unlink.size())}};
        std::vector<std::int32_t> expected;
        for (const Answer answer : c.answers)
            expected.push_back(result_of.at(answer));

        std::vector<std::int32_t> results;
        client().send(message(c.to_copy));
        while (results.size() < c.before)
            results.push_back(client().receive().sword(4));
        if (c.killed) {
            ASSERT_TRUE(blocked_reading(copies.back()));
            ASSERT_EQ(kill(copies.back(), SIGKILL), 0);
        }
        ASSERT_TRUE(ended(copies.back()));
        client().send(message(c.after));
        while (results.size() < expected.size())
            results.push_back(client().receive().sword(4));
        EXPECT_EQ(results, expected);
        skips += c.skipped ? 1 : 0;
        EXPECT_EQ(count_of(log(), "Forked peer ended inside a request; skipping the rest of it\n"), skips) << log();
        EXPECT_EQ(call(getpid_request).result, peer_pid());
    }
    EXPECT_TRUE(std::filesystem::exists(victim));
    EXPECT_EQ(end().status, 0);
}

// execvp searches PATH and execve takes the environment given; the program
// replaces the forked peer, keeps the peer's process group, and holds
// neither the connection nor the peer's signal state. The fork's parent
// then serves again.
TEST_P(ProcessOps, ExecReplacesTheForkedPeer)
{
    const std::vector<int> inheritable = inheritable_fds(peer_pid());
    const std::string probe_name = std::string(CHILDPROBE_PROGRAM).substr(probe_dir().size() + 1);
    struct Case {
        const char* what;
        bool execve;
        std::string environ_count;
    };
    for (const Case& c : {Case{"execvp", false, ""}, Case{"execve, empty environment", true, "0"}}) {
        SCOPED_TRACE(c.what);
        const pid_t child = client().call(req::header_only(order(), REQ_FORK)).sword(4);
        ASSERT_GT(child, 0);
        const Strings args = probe(c.what, 4);
        const Message request = c.execve ? req::execve(order(), CHILDPROBE_PROGRAM, args, {})
                                         : req::execvp(order(), probe_name, args);
        EXPECT_EQ(call(request), (Status{0, 0}));
        EXPECT_EQ(call(req::header_only(order(), REQ_GETPID)).result, peer_pid());
        EXPECT_TRUE(exited_with(wait_for(child), child, 0));  // the forked peer

        auto ran = report(dir_.file(c.what));
        EXPECT_EQ(ran["pgid"], std::to_string(peer_pid()));
        EXPECT_EQ(numbers(ran["fds"]), inheritable);
        EXPECT_EQ(ran["sigpipe"], "default");
        EXPECT_EQ(ran["blocked"], "");
        EXPECT_NE(ran["environ"], "");
        if (!c.environ_count.empty()) {
            EXPECT_EQ(ran["environ"], c.environ_count);
        }
    }
    EXPECT_NE(log().find("Request: execvp(\"" + probe_name + "\"," CHILDPROBE_PROGRAM "," +
                         dir_.file("execvp") + ",4);\n"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("Request: execve(\"" CHILDPROBE_PROGRAM "\"," CHILDPROBE_PROGRAM "," +
                         dir_.file("execve, empty environment") + ",4,...);\n"),
              std::string::npos)
        << log();
}

// A failed exec is answered by the forked copy, which serves from then on;
// the process that served before ends with status 0.
TEST_P(ProcessOps, FailedExecLeavesTheForkedCopyServing)
{
    EXPECT_EQ(call(req::execvp(order(), "no-such-program", {"no-such-program"})), (Status{-1, kWireEnoent}));
    const pid_t copy = call(req::header_only(order(), REQ_GETPID)).result;
    EXPECT_GT(copy, 0);
    EXPECT_NE(copy, peer_pid());
    const Ending ended = peer_->wait(60s);
    peer_.reset();
    EXPECT_EQ(ended.status, 0);

    // The copy has the serving peer's child handler back.
    const Status started = call(req::forknexec(order(), CHILDPROBE_PROGRAM, probe("after", 6)));
    ASSERT_GT(started.result, 0);
    EXPECT_TRUE(collected(started.result));
    EXPECT_TRUE(exited_with(wait_for(started.result), started.result, 6));

    EXPECT_EQ(client().call(req::exit(order(), 0)).length(), 4);
    EXPECT_TRUE(client().wait_closed());
}

TEST_P(ProcessOps, ExitEndsTheServingProcessWithItsStatus)
{
    EXPECT_EQ(client().call(req::exit(order(), 3)).bytes(), header(order(), 4, REQ__EXIT));
    EXPECT_TRUE(client().wait_closed());
    const Ending ended = end();
    EXPECT_EQ(ended.status, 3);
    EXPECT_NE(ended.err.find("Request: _exit(3)\n"), std::string::npos) << ended.err;
}

TEST_P(ProcessOps, ProcessIdsGroupsAndSessions)
{
    const std::string p = std::to_string(peer_pid());
    struct Case {
        Message request;
        Status status;
        std::string log;
    };
    const Case cases[] = {
        {req::header_only(order(), REQ_GETPID), {peer_pid(), 0}, p + " = getpid()\n"},
        {req::header_only(order(), REQ_GETPPID), {getpid(), 0}, std::to_string(getpid()) + " = getppid()\n"},
        // The peer was started as the leader of its own group.
        {req::header_only(order(), REQ_GETPGRP), {peer_pid(), 0}, p + " = getpgrp()\n"},
        {req::header_only(order(), REQ_SETSID), {-1, kWireEperm}, "-1 = setsid()\n"},
        {req::setpgid(order(), 0, 0), {0, 0}, "0 = setpgid(0,0)\n"},
        {req::setpgid(order(), 999999, 0), {-1, kWireEsrch}, "-1 = setpgid(999999,0)\n"},
        {req::header_only(order(), REQ_THREADED), {-1, 0}, "-1 = threaded()\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        const Reply reply = client().call(c.request);
        EXPECT_EQ(reply.length(), 12);
        EXPECT_EQ(reply.sword(4), c.status.result);
        // The error number is filled in every case; it means something
        // only when the call failed.
        if (c.status.result == -1 && c.status.errnum != 0) {
            EXPECT_EQ(reply.sword(8), c.status.errnum);
        }
        EXPECT_NE(log().find(c.log), std::string::npos) << log();
    }
}

}  // namespace
