// The table of ended children in this process: the SIGCHLD handler collects
// children as they end, and waitpid through the table answers each status
// once, the oldest first, selected by pid or by the group recorded at the
// fork, however many children there are; past its bound a start is refused
// rather than a status forgotten.
#include "operations/childstatus.hpp"
#include "operations/processops.hpp"
#include "served.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class ChildStatus : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct sigaction action {};
        action.sa_handler = ReapChildren;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
        sigaction(SIGCHLD, &action, &before_);
        drain();
    }
    void TearDown() override
    {
        drain();
        sigaction(SIGCHLD, &before_, nullptr);
    }

    // A child that exits at once with status; returns once the handler has
    // collected it, so children end in the order they are started.
    static pid_t ended_child(int status, bool own_group = false)
    {
        const pid_t pid = ForkRequestChild(own_group);
        if (pid == 0)
            _exit(status);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(kill(pid, 0) != 0 && errno == ESRCH) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return pid;
    }

    // The pids WaitForChild(selector) answers until it has none; their exit
    // statuses are appended to statuses() in the same order.
    static std::vector<pid_t> collect(pid_t selector)
    {
        std::vector<pid_t> answered;
        for (int status = 0;;) {
            const pid_t pid = WaitForChild(selector, &status, WNOHANG);
            if (pid <= 0)
                return answered;
            answered.push_back(pid);
            statuses().push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
    }
    static std::vector<int>& statuses()
    {
        static std::vector<int> kept;
        return kept;
    }

private:
    static void drain()
    {
        collect(-1);
        statuses().clear();
    }
    struct sigaction before_ {};
};

TEST_F(ChildStatus, EndedChildrenAnswerOnceOldestFirstBySelector)
{
    const pid_t a = ended_child(3);
    const pid_t b = ended_child(4, true);
    const pid_t c = ended_child(5);
    const pid_t d = ended_child(6);

    // By pid, passing older ones; then by b's own group; then the rest.
    int status = 0;
    ASSERT_EQ(WaitForChild(c, &status, 0), c);
    EXPECT_EQ(WEXITSTATUS(status), 5);
    EXPECT_EQ(collect(-b), std::vector<pid_t>{b});
    EXPECT_EQ(collect(-1), (std::vector<pid_t>{a, d}));
    EXPECT_EQ(statuses(), (std::vector<int>{4, 3, 6}));

    // Answered once: nothing is left, for the table or the system.
    errno = 0;
    EXPECT_EQ(WaitForChild(a, &status, 0), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ChildStatus, HundredsEndedBeforeAnyWaitAllAnswerOnce)
{
    constexpr int kChildren = 500;
    std::vector<pid_t> pids;
    pids.reserve(kChildren);
    for (int i = 0; i < kChildren; ++i)
        pids.push_back(ended_child(i % 100));
    EXPECT_EQ(collect(-1), pids);
    ASSERT_EQ(statuses().size(), pids.size());
    for (int i = 0; i < kChildren; ++i)
        ASSERT_EQ(statuses()[static_cast<std::size_t>(i)], i % 100) << i;
    int status = 0;
    errno = 0;
    EXPECT_EQ(WaitForChild(pids.front(), &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Children that block until the test lets them go.
class Held {
public:
    Held() { EXPECT_EQ(pipe(gate_), 0); }
    ~Held()
    {
        release();
        close(gate_[0]);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    pid_t start(bool own_group)
    {
        const pid_t pid = ForkRequestChild(own_group);
        if (pid == 0) {
            close(gate_[1]);
            char byte = 0;
            _exit(read(gate_[0], &byte, 1) == 0 ? 0 : 1);
        }
        return pid;
    }
    void release()
    {
        if (gate_[1] >= 0)
            close(gate_[1]);
        gate_[1] = -1;
    }

private:
    int gate_[2] = {-1, -1};
};

// More children running than any fixed table would hold, each the leader
// of its own group like a started program: each is found by its group and
// none by the caller's.
TEST_F(ChildStatus, ManyRunningChildrenKeepTheirGroups)
{
    constexpr int kRunning = 200;
    Held held;
    std::vector<pid_t> apart;
    apart.reserve(kRunning);
    for (int i = 0; i < kRunning; ++i)
        apart.push_back(held.start(true));
    const std::vector<pid_t> mine{held.start(false), held.start(false)};
    held.release();

    std::vector<pid_t> answered;
    int status = 0;
    for (std::size_t i = 0; i < mine.size(); ++i)
        answered.push_back(WaitForChild(0, &status, 0));
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(answered, (std::vector<pid_t>{std::min(mine[0], mine[1]), std::max(mine[0], mine[1])}));
    EXPECT_EQ(WaitForChild(0, &status, WNOHANG), -1);
    for (const pid_t pid : apart) {
        ASSERT_EQ(WaitForChild(-pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Nothing left, not even a zombie.
    errno = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// At the bound a start is refused and nothing runs; a wait makes room.
TEST_F(ChildStatus, StartsPastTheBoundAreRefused)
{
    constexpr std::size_t kBound = 6;
    SetChildrenLimit(kBound);
    Held held;
    std::vector<pid_t> pids;
    for (std::size_t i = 0; i < kBound / 2; ++i) {
        pids.push_back(ended_child(static_cast<int>(i)));
        pids.push_back(held.start(false));
    }
    char* const argv[] = {const_cast<char*>("true"), nullptr};
    errno = 0;
    EXPECT_EQ(ForkRequestChild(false), -1);
    EXPECT_EQ(errno, EAGAIN);
    errno = 0;
    EXPECT_EQ(SpawnRequestChild("/bin/true", argv), -1);
    EXPECT_EQ(errno, EAGAIN);

    int status = 0;
    EXPECT_EQ(WaitForChild(pids.front(), &status, 0), pids.front());
    const pid_t spawned = SpawnRequestChild("/bin/true", argv);
    EXPECT_GT(spawned, 0);
    held.release();
    SetChildrenLimit(kChildrenLimit);
    EXPECT_EQ(WaitForChild(spawned, &status, 0), spawned);
    // Every other status is still there.
    std::vector<pid_t> rest(pids.begin() + 1, pids.end());
    for (const pid_t pid : rest)
        EXPECT_EQ(WaitForChild(pid, &status, 0), pid);
}

// Run as the first process of a PID namespace of its own, with the
// handler: a child ends and is collected, the next child gets the same
// pid, and waits for that pid answer for the new child only. 0 when they
// do, else the step that failed.
int pid_used_again()
{
    struct sigaction action {};
    action.sa_handler = ReapChildren;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, nullptr);
    const pid_t first = ForkRequestChild(false);
    if (first == 0)
        _exit(7);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(kill(first, 0) != 0 && errno == ESRCH) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The namespace's next pid is the one after the last given out.
    const std::string last = std::to_string(first - 1);
    const int control = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
    if (control < 0 || write(control, last.data(), last.size()) != static_cast<ssize_t>(last.size()))
        return 1;
    close(control);
    int gate[2];
    if (pipe(gate) != 0)
        return 1;
    const pid_t second = ForkRequestChild(false);
    if (second == 0) {
        close(gate[1]);
        char byte = 0;
        _exit(read(gate[0], &byte, 1) == 0 ? 9 : 1);
    }
    if (second != first)
        return 2;
    int status = 0;
    if (WaitForChild(first, &status, WNOHANG) != 0)
        return 3;  // the old status, while the new child runs
    close(gate[1]);
    if (WaitForChild(first, &status, 0) != first || !WIFEXITED(status) || WEXITSTATUS(status) != 9)
        return 4;
    errno = 0;
    if (WaitForChild(first, &status, WNOHANG) != -1 || errno != ECHILD)
        return 5;  // answered twice
    return 0;
}

// The system gives a collected child's pid out again, for real: in a PID
// namespace of the test's own, where the next pid can be chosen.
TEST_F(ChildStatus, APidUsedAgainAnswersForTheNewChildOnly)
{
    constexpr int kNoNamespace = 77;
    const pid_t helper = ForkRequestChild(false);
    if (helper == 0) {
        signal(SIGCHLD, SIG_DFL);
        if (unshare(CLONE_NEWPID) != 0)
            _exit(kNoNamespace);
        const pid_t first = fork();
        if (first == 0)
            _exit(pid_used_again());
        int status = 0;
        _exit(waitpid(first, &status, 0) == first && WIFEXITED(status) ? WEXITSTATUS(status) : 100);
    }
    int status = 0;
    ASSERT_EQ(WaitForChild(helper, &status, 0), helper);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace)
        GTEST_SKIP() << "no PID namespace of our own here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed";
}

// What the client hears at the bound: EAGAIN's wire number, and nothing
// started; once it has waited, a start succeeds again.
TEST(ChildrenBound, StartPastItIsAnsweredWithEagain)
{
    using namespace peerclient;
    constexpr std::int32_t kWireEagain = 11;
    SetChildrenLimit(1);  // the served copy keeps it
    peertest::ServedPeer peer(peertest::table_with({ProcessOperations()}), false);
    SetChildrenLimit(kChildrenLimit);
    const ByteOrder o = host_order();
    Connection client = peer.connect(o);
    client.handshake();
    const auto start = [&] { return client.call(req::forknexec(o, "/bin/true", {"true"})).status(); };

    const Status first = start();
    ASSERT_GT(first.result, 0);
    EXPECT_EQ(start(), (Status{-1, kWireEagain}));
    const WaitReply waited = client.call(req::waitpid(o, first.result, 0)).waitpid();
    EXPECT_EQ(waited.result, first.result);
    const Status again = start();
    ASSERT_GT(again.result, 0);
    EXPECT_EQ(client.call(req::waitpid(o, again.result, 0)).waitpid().result, again.result);
    // Nothing else was started: no child is left to wait for.
    EXPECT_EQ(client.call(req::waitpid(o, -1, WNOHANG)).waitpid().errnum, 10);
    client.close();
    EXPECT_EQ(peer.wait().status, 0);
}

// The system gives a collected child's pid to a later child: the old
// status is not the new child's to answer. Tried on a table of its own,
// where pids can be chosen.
TEST(ChildTableRules, APidUsedAgainBelongsToTheNewChild)
{
    ChildTable table(16);
    const pid_t pid = 4242;
    const int first = 3 << 8, second = 5 << 8;
    int status = 0;
    ASSERT_TRUE(table.make_room());
    table.started(pid, pid);
    table.ended(pid, first);
    ASSERT_TRUE(table.make_room());
    table.started(pid, pid);
    EXPECT_EQ(table.take_ended(pid, 1, status), 0);  // running: the system answers
    EXPECT_EQ(table.take_ended(-1, 1, status), 0);
    table.ended(pid, second);
    EXPECT_EQ(table.take_ended(-pid, 1, status), pid);
    EXPECT_EQ(status, second);
    EXPECT_EQ(table.take_ended(pid, 1, status), 0);  // once
    EXPECT_EQ(table.used(), 0U);
}

// A child nobody noted keeps its status, but is in no group the table
// knows of; the bound counts running and ended children alike.
TEST(ChildTableRules, StrangersAndTheBound)
{
    ChildTable table(3);
    int status = 0;
    ASSERT_TRUE(table.make_room());
    table.started(10, 7);
    table.ended(11, 1);
    ASSERT_TRUE(table.make_room());
    table.started(12, 7);
    errno = 0;
    EXPECT_FALSE(table.make_room());
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(table.take_ended(0, 7, status), 0);
    EXPECT_EQ(table.take_ended(-1, 7, status), 11);
    EXPECT_TRUE(table.make_room());
    table.ended(10, 2);
    EXPECT_EQ(table.take_ended(0, 7, status), 10);
    EXPECT_EQ(status, 2);
}

}  // namespace
