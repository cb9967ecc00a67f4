// Exact-length transfers: pieces gathered, end of file, errors, signals that
// interrupt the waits and the transfers, and descriptors beyond what select
// can watch.
#include "protocol/transfer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The tests read only from fd[0] and write only to fd[1], even with a socket pair, so pipe and
// socket cases run the same code. Each end is closed when the Pair goes.
struct Pair {
    int fd[2] = {-1, -1};
    explicit Pair(bool socket)
    {
        const int rc = socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) : pipe2(fd, O_CLOEXEC);
        if (rc != 0)
            throw std::runtime_error("pair");
    }
    ~Pair()
    {
        close_end(0);
        close_end(1);
    }
    void close_end(int i)
    {
        if (fd[i] >= 0)
            close(fd[i]);
        // Setting the slot to -1 makes a second close_end, or the destructor, do nothing, so an
        // end closed early is never closed again after its number is reused.
        fd[i] = -1;
    }
    int reader() const { return fd[0]; }
    int writer() const { return fd[1]; }
};

// Runs body in a child that ends when it returns; the child is reaped by
// finish(), which gives its exit status.
class Helper {
public:
    // The child starts with the parent's descriptors as they were at fork. That is why the tests
    // close the parent's copy of the end the child uses right after this; otherwise end of file or
    // EPIPE would never come.
    template <typename F>
    explicit Helper(F body)
    {
        pid_ = fork();
        if (pid_ == 0) {
            // A child stuck in a blocking call dies of SIGALRM after 10 seconds, so finish()
            // returns 128 plus that signal's number instead of hanging.
            alarm(10);
            _exit(body());
        }
    }
    ~Helper() { finish(); }
    // Gives the exit code, 128 plus the signal number for a child ended by a signal, or -1 when no
    // child is left. After the first success, pid_ is -1, so the destructor's call returns at
    // once.
    int finish()
    {
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
};

// SIGALRM every few milliseconds for as long as the object lives, without
// SA_RESTART, so blocking calls fail with EINTR or return short.
class Interruptions {
public:
    Interruptions()
    {
        // Zero-initialised, so the mask is empty and no flags are set. The handler converts to a
        // plain function pointer because it captures nothing.
        struct sigaction action {};
        action.sa_handler = [](int) { count = count + 1; };
        sigaction(SIGALRM, &action, &old_);
        // The first expiry and the interval are both 2000 microseconds, so a signal comes about
        // every 2 ms.
        const itimerval every{{0, 2000}, {0, 2000}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~Interruptions()
    {
        // The timer stops before the old action comes back, so a late SIGALRM cannot reach a
        // default action that would end the test process.
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old_, nullptr);
    }
    // Never reset, so a check can only show that some signal has arrived by then.
    static inline volatile sig_atomic_t count = 0;

private:
    struct sigaction old_ {};
};

void pause_ms(int ms)
{
    usleep(static_cast<useconds_t>(ms) * 1000);
}

// Pieces of 3, 4 and 3 bytes come 20 ms apart. The read of 7 must span two writes, and the read of
// 10 gets the last 3 once the writer exits.
TEST(Transfer, ReadGathersPiecesUntilTheCountOrEndOfFile)
{
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        Pair pair(socket);
        Helper writer([&] {
            for (const char* piece : {"abc", "defg", "hij"}) {
                pause_ms(20);
                if (write(pair.writer(), piece, std::strlen(piece)) < 0)
                    return 1;
            }
            return 0;
        });
        // The child then holds the only write end, so its exit gives the reader end of file.
        pair.close_end(1);
        char buffer[16] = {};
        EXPECT_EQ(local_readx(pair.reader(), buffer, 7), 7);
        EXPECT_EQ(std::string(buffer, 7), "abcdefg");
        // End of file after part of the count gives that part, then 0.
        EXPECT_EQ(local_readx(pair.reader(), buffer, 10), 3);
        EXPECT_EQ(std::string(buffer, 3), "hij");
        EXPECT_EQ(local_readx(pair.reader(), buffer, 10), 0);
        EXPECT_EQ(writer.finish(), 0);
    }
}

// A count of 0 or less returns 0 without touching the descriptor, which -1 shows, since any real
// transfer on it would fail.
TEST(Transfer, CountOfZeroOrLessTransfersNothing)
{
    char byte = 0;
    for (int count : {0, -1}) {
        EXPECT_EQ(local_readx(-1, &byte, count), 0);
        EXPECT_EQ(local_writex(-1, &byte, count), 0);
    }
}

TEST(Transfer, FailureBeforeAnyByteGivesMinusOne)
{
    char buffer[4] = {};
    Pair pair(false);
    // dup and then close yields a number that was a descriptor a moment ago but is now closed.
    const int closed = dup(pair.reader());
    close(closed);
    for (int fd : {-1, closed}) {
        EXPECT_EQ(local_readx(fd, buffer, 4), -1);
        EXPECT_EQ(local_writex(fd, buffer, 4), -1);
    }
}

// The data comes about 100 ms in while signals come every 2 ms, so the wait is interrupted many
// times and must resume each time.
TEST(Transfer, SignalsDuringTheWaitAreAbsorbed)
{
    Pair pair(true);
    Helper writer([&] {
        pause_ms(100);
        return write(pair.writer(), "late", 4) == 4 ? 0 : 1;
    });
    char buffer[4] = {};
    int got = 0;
    {
        Interruptions signals;
        got = local_readx(pair.reader(), buffer, 4);
        EXPECT_GT(Interruptions::count, 0);
    }
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::string(buffer, 4), "late");
    EXPECT_EQ(writer.finish(), 0);
}

TEST(Transfer, WriteCarriesOnThroughSignalsAndShortWrites)
{
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        Pair pair(socket);
        // 1 MiB is far more than a default 64 KiB pipe buffer, so the writer blocks and the
        // signals land during the write.
        const std::string data(1 << 20, 'w');
        // A slow reader keeps the writer blocked on a full buffer, where
        // the signals interrupt it.
        Helper reader([&] {
            // Without closing its copy of the write end, the child's read would never return 0
            // after the parent closes its own.
            close(pair.writer());
            std::size_t total = 0;
            char chunk[8192];
            for (;;) {
                pause_ms(1);
                const ssize_t n = read(pair.reader(), chunk, sizeof chunk);
                if (n <= 0)
                    return total == data.size() ? 0 : 1;
                total += static_cast<std::size_t>(n);
            }
        });
        // Only the child then holds a read end.
        pair.close_end(0);
        int written = 0;
        {
            Interruptions signals;
            written = local_writex(pair.writer(), data.data(), static_cast<int>(data.size()));
        }
        // This close lets the child's read return 0 so it can check its total.
        pair.close_end(1);
        EXPECT_EQ(written, static_cast<int>(data.size()));
        EXPECT_EQ(reader.finish(), 0);
    }
}

// The read end is closed before the fork, and SIGPIPE is left at its default in the child. The
// child returns 0 only if local_writex returns -1 with EPIPE and the child is not killed by
// SIGPIPE.
TEST(Transfer, WriteToAGoneSocketFailsWithoutSigpipe)
{
    Pair pair(true);
    pair.close_end(0);
    Helper child([&] {
        signal(SIGPIPE, SIG_DFL);
        const int n = local_writex(pair.writer(), "x", 1);
        return n == -1 && errno == EPIPE ? 0 : 1;
    });
    EXPECT_EQ(child.finish(), 0);
}

// A descriptor at FD_SETSIZE + 100 lies beyond what an fd_set can hold, yet the read on it must
// still succeed.
TEST(Transfer, DescriptorsBeyondSelectsReachWork)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const int high = FD_SETSIZE + 100;
    // The soft limit is raised past the high descriptor when the hard limit allows it; otherwise
    // the test is skipped.
    if (limit.rlim_cur <= static_cast<rlim_t>(high)) {
        if (limit.rlim_max <= static_cast<rlim_t>(high))
            GTEST_SKIP() << "descriptor limit too low";
        limit.rlim_cur = static_cast<rlim_t>(high) + 1;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    Pair pair(true);
    ASSERT_EQ(dup2(pair.reader(), high), high);
    Helper writer([&] {
        pause_ms(20);
        return write(pair.writer(), "far", 3) == 3 ? 0 : 1;
    });
    char buffer[3] = {};
    EXPECT_EQ(local_readx(high, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "far");
    close(high);
    EXPECT_EQ(writer.finish(), 0);
}

}  // namespace
