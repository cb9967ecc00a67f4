// The table of ended children in this process: the SIGCHLD handler collects
// children as they end, and waitpid through the table answers each status
// once, the oldest first, selected by pid or group, and forgets the oldest
// when more have ended than it holds.
#include "operations/childstatus.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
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
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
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

TEST_F(ChildStatus, AFullTableForgetsTheOldestEnded)
{
    constexpr int kMoreThanHeld = 130;
    std::vector<pid_t> pids;
    pids.reserve(kMoreThanHeld);
    for (int i = 0; i < kMoreThanHeld; ++i)
        pids.push_back(ended_child(i % 100));
    const std::vector<pid_t> kept(pids.begin() + (kMoreThanHeld - 128), pids.end());
    EXPECT_EQ(collect(-1), kept);
    ASSERT_EQ(statuses().size(), kept.size());
    EXPECT_EQ(statuses().front(), (kMoreThanHeld - 128) % 100);
    EXPECT_EQ(statuses().back(), (kMoreThanHeld - 1) % 100);
}

}  // namespace
