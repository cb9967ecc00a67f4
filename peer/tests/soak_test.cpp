// A long mixed run through one connection to a real `peer -d`, after
// thousands of connections that close before their first message. The
// daemon's open descriptors and resident memory are taken after a warm-up
// and at the end and must not grow; the figures are printed. Bounded by a
// request count and a time limit, whichever comes first.
#include "launched.hpp"
#include "testkit/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace peerclient;
using peertest::Launched;
using Clock = std::chrono::steady_clock;

constexpr auto kOrder = ByteOrder::little;
constexpr int kEmptyConnections = 3000;
constexpr long kRequests = SOAK_REQUESTS;
constexpr auto kTimeLimit = std::chrono::seconds(SOAK_SECONDS);
constexpr long kProcessEvery = 100;  // cycles between the process requests

struct Usage {
    int fds = 0;
    long rss_kb = 0;
};

Usage usage_of(pid_t pid)
{
    Usage u;
    const std::string dir = "/proc/" + std::to_string(pid);
    if (DIR* d = opendir((dir + "/fd").c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++u.fds;
        closedir(d);
    }
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            u.rss_kb = std::stol(line.substr(6));
    return u;
}

// Connects and closes before sending anything; waits until the daemon has
// closed its end, so it is back at its wait before the next one.
bool empty_connection(std::uint16_t port)
{
    const int fd = dial_loopback(port);
    if (fd < 0)
        return false;
    shutdown(fd, SHUT_WR);
    char byte;
    const bool closed = read(fd, &byte, 1) == 0;
    close(fd);
    return closed;
}

class Soak : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(reaper_.collect(5s), 0) << "processes were left running"; }

    peertest::Subreaper reaper_;
    testkit::TempDir dir_;
};

TEST_F(Soak, OneConnectionStaysFlat)
{
    testkit::write_file(dir_.file("data"), std::string(4096, 'd'));
    testkit::write_file(dir_.file("other"), "o");
    Launched peer({PEER_PROGRAM, "-d", "--"}, {"DISPLAY", "SOAK_MARK=1"});
    const std::string line = peer.read_line(5s);
    const std::uint16_t port = peertest::announced_port(line);
    ASSERT_NE(port, 0) << line << peer.err();

    const Usage before_empty = usage_of(peer.pid());
    for (int i = 0; i < kEmptyConnections; ++i)
        ASSERT_TRUE(empty_connection(port)) << "connection " << i;
    const Usage after_empty = usage_of(peer.pid());
    EXPECT_EQ(after_empty.fds, before_empty.fds);

    Connection c(dial_loopback(port), kOrder);
    c.handshake();
    const std::string data = dir_.file("data");
    long requests = 1;
    long forks = 0, execs = 0;
    auto call = [&](const Message& m) {
        ++requests;
        return c.call(m);
    };
    auto cycle = [&](long n) {
        const Status fd = call(req::open(kOrder, 0, 0, data)).status();
        ASSERT_GE(fd.result, 0);
        ASSERT_EQ(call(req::read(kOrder, fd.result, 4096)).status().result, 4096);
        ASSERT_EQ(call(req::close(kOrder, fd.result)).status().result, 0);
        const Status dir = call(req::opendir(kOrder, dir_.path())).status();
        ASSERT_GT(dir.result, 0);
        ASSERT_EQ(call(req::readdir(kOrder, static_cast<std::uint32_t>(dir.result))).status().result, 0);
        ASSERT_EQ(call(req::closedir(kOrder, static_cast<std::uint32_t>(dir.result))).status().result, 0);
        ASSERT_EQ(call(req::stat(kOrder, data)).status().result, 0);
        call(MessageBuilder(kOrder, REQ_GETENV).string("SOAK_MARK").done());
        if (n % kProcessEvery != 0)
            return;
        // The child answers the fork and serves until its _exit; the parent
        // then takes the connection up again without a reply of its own.
        ASSERT_GT(call(req::header_only(kOrder, REQ_FORK)).status().result, 0);
        ++requests;
        c.send(req::exit(kOrder, 0));
        ASSERT_EQ(c.receive().bytes().size(), 4u);
        ++forks;
        const Status started = call(req::forknexec(kOrder, "/bin/true", {"true"})).status();
        ASSERT_GT(started.result, 0);
        const WaitReply waited = call(req::waitpid(kOrder, started.result, 0)).waitpid();
        ASSERT_EQ(waited.result, started.result);
        ++execs;
    };

    // Warm-up: whatever the first requests allocate once is not growth.
    for (long n = 1; n <= 2 * kProcessEvery; ++n) {
        cycle(n);
        ASSERT_FALSE(HasFatalFailure());
    }
    const Usage start = usage_of(peer.pid());
    const long start_requests = requests;
    const auto t0 = Clock::now();
    for (long n = 1; requests < kRequests && Clock::now() - t0 < kTimeLimit; ++n) {
        cycle(n);
        ASSERT_FALSE(HasFatalFailure()) << "after " << requests << " requests";
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const Usage end = usage_of(peer.pid());
    c.close();
    const peertest::Ending ending = peer.wait(10s);

    std::printf("soak: %d connections closed before their first message: descriptors %d -> %d, "
                "RSS %ld -> %ld kB\n",
                kEmptyConnections, before_empty.fds, after_empty.fds, before_empty.rss_kb,
                after_empty.rss_kb);
    std::printf("soak: %ld requests on one connection (%ld measured in %.1f s, %.0f/s), "
                "%ld fork/_exit, %ld forknexec/waitpid\n",
                requests, requests - start_requests, seconds,
                static_cast<double>(requests - start_requests) / seconds, forks, execs);
    std::printf("soak: descriptors %d -> %d, RSS %ld -> %ld kB\n", start.fds, end.fds, start.rss_kb,
                end.rss_kb);
    RecordProperty("requests", std::to_string(requests));
    RecordProperty("rss_start_kb", std::to_string(start.rss_kb));
    RecordProperty("rss_end_kb", std::to_string(end.rss_kb));

    EXPECT_EQ(ending.status, 0) << ending.err;
    EXPECT_GE(requests - start_requests, kRequests / 4) << "too few requests to judge";
    EXPECT_EQ(end.fds, start.fds);
#if !SOAK_SANITIZED
    // A leak of a few bytes a request shows as megabytes here.
    EXPECT_LE(end.rss_kb - start.rss_kb, 512) << "memory grew";
#endif
}

}  // namespace
