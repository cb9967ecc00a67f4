// Many filters of one user in the pass-through at once, as a print server
// runs them: the pipes they grow count against the user's pipe quota
// (/proc/sys/fs/pipe-user-pages-soft), and must leave a new pipe of that
// user its default size.
#include "child.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFilters = 128;
constexpr int kDefaultPipeSize = 64 * 1024;
constexpr int kCannotSwitchUser = 77;
constexpr int kQuotaAlreadyUsed = 78;

// A user no account has: no other program's pipes count against its quota.
uid_t unused_uid()
{
    for (uid_t uid = 61000; uid < 62000; ++uid)
        if (getpwuid(uid) == nullptr)
            return uid;
    return 65534;
}

int new_pipe_size()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    const int size = fcntl(ends[0], F_GETPIPE_SZ);
    close(ends[0]);
    close(ends[1]);
    return size;
}

// In a child of the test: runs the filters as one user, each with a job on
// a pipe of its own that it has begun to pass through, and, while all of
// them wait there for more, writes the size of a new pipe of that user to
// report. Ends every filter before it exits.
[[noreturn]] void run_filters(int report, uid_t uid)
{
    alarm(30);
    // Root may exceed the quota, so the filters run as a plain user.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
        _exit(kCannotSwitchUser);
    if (new_pipe_size() != kDefaultPipeSize)
        _exit(kQuotaAlreadyUsed);
    const std::string job = "%!PS-Adobe-3.0\n";
    struct Filter {
        pid_t pid;
        int in;
        int out;
    };
    std::vector<Filter> filters;
    std::string text;
    const auto argv = lptest::langprobe_argv({});
    for (int i = 0; i < kFilters; ++i) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            break;
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(30);  // survives exec
            if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0)
                _exit(126);
            testkit::exec_or_exit(argv);
        }
        close(in[0]);
        close(out[1]);
        if (pid < 0) {
            close(in[1]);
            close(out[0]);
            break;
        }
        filters.push_back({pid, in[1], out[0]});
        // The whole job back means the filter has passed its decision and
        // made its pipes what it makes them for the pass-through.
        std::string back;
        if (lptest::write_every(in[1], job)) {
            char buf[64];
            ssize_t n = 0;
            while (back.size() < job.size() && (n = read(out[0], buf, sizeof buf)) > 0)
                back.append(buf, static_cast<std::size_t>(n));
        }
        if (back != job) {
            text += "filter " + std::to_string(i) + " gave back \"" + back + "\"\n";
            break;
        }
    }
    text += "filters " + std::to_string(filters.size()) + "\n";
    if (!filters.empty())
        text += "their pipes " + std::to_string(fcntl(filters[0].in, F_GETPIPE_SZ)) + " " +
                std::to_string(fcntl(filters[0].out, F_GETPIPE_SZ)) + "\n";
    text += "new pipe " + std::to_string(new_pipe_size()) + "\n";
    int passed = 0;
    for (const Filter& f : filters) {
        close(f.in);
        char buf[64];
        while (read(f.out, buf, sizeof buf) > 0) {
        }
        close(f.out);
        int status = 0;
        // Status 1: a PostScript job, passed through to its end.
        if (waitpid(f.pid, &status, 0) == f.pid && WIFEXITED(status) && WEXITSTATUS(status) == 1)
            ++passed;
    }
    text += "passed " + std::to_string(passed) + "\n";
    lptest::write_every(report, text);
    _exit(0);
}

TEST(PipeQuota, ManyFiltersOfOneUserLeaveANewPipeItsDefaultSize)
{
    const uid_t uid = unused_uid();
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(report[0]);
        run_filters(report[1], uid);
    }
    close(report[1]);
    const std::string text = lptest::read_rest(report[0]);
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status) << "\n" << text;
    if (WEXITSTATUS(status) == kCannotSwitchUser)
        GTEST_SKIP() << "running as root without the right to become another user";
    if (WEXITSTATUS(status) == kQuotaAlreadyUsed)
        GTEST_SKIP() << "this user's pipes already take its pipe quota";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::string all = std::to_string(kFilters);
    EXPECT_NE(text.find("filters " + all + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("new pipe " + std::to_string(kDefaultPipeSize) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("passed " + all + "\n"), std::string::npos) << text;
}

}  // namespace
