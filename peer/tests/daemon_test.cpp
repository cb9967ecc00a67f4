// A daemon that keeps listening (-k), against clients that say nothing, come
// all at once or find it short of descriptors: its limits refuse what is
// over them with one line each and let the rest be served.
#include "launched.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace peerclient;
using peertest::Launched;
using Clock = std::chrono::steady_clock;

// A -k daemon with the options given, and its port.
struct Daemon {
    explicit Daemon(std::vector<std::string> options)
        : peer([&] {
              options.insert(options.begin(), {PEER_PROGRAM, "-k"});
              options.emplace_back("--");
              return options;
          }(),
               {"DISPLAY"}),
          port(peertest::announced_port(peer.read_line(10s)))
    {
    }
    ~Daemon()
    {
        kill(peer.pid(), SIGTERM);
        peer.wait(10s);
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // A whole service from the local address: the connection request and
    // a request, then the close. False when the daemon closed it instead.
    bool serves(const char* from) const
    {
        try {
            Connection client(peertest::dial_from(from, port), host_order(), 10s);
            client.handshake();
            return client.call(req::header_only(client.order(), REQ_GETPID)).sword(4) > 0;
        }
        catch (const std::exception&) {
            return false;
        }
    }
    // Until the daemon serves a client from the address again.
    bool serves_again(const char* from) const
    {
        for (const auto deadline = Clock::now() + 20s; Clock::now() < deadline;) {
            if (serves(from))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Until its standard error holds line.
    bool logged(const std::string& line, std::chrono::milliseconds limit = 20s) const
    {
        for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
            if (peertest::has_line(peer.err(), line))
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Until the daemon has collected every connection's process but count:
    // those still served.
    bool serving(std::size_t count) const
    {
        for (const auto deadline = Clock::now() + 20s; Clock::now() < deadline;) {
            if (peertest::children_of(peer.pid()).size() == count)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // A client that connects and says nothing.
    int silent(const char* from) const { return peertest::dial_from(from, port); }

    Launched peer;
    std::uint16_t port;
};

int count_lines(const std::string& text, const std::string& line)
{
    int count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
        ++count;
    return count;
}

// Silent clients up to a limit leave a real client served; one more and it
// is refused, however often it tries, with one line naming its address;
// once a silent one closes it is served again.
TEST(KeepListening, SilentClientsCannotExhaustIt)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<const char*> silent_from;  // the last one reaches the limit
        const char* client;
        std::string refusal;
        const char* other;  // served while the client is refused, or null
    };
    const Case cases[] = {
        {"per address", {"-m10", "-M2"}, {"127.0.0.1", "127.0.0.1"}, "127.0.0.1",
         "Connection from 127.0.0.1 refused: 2 connections from that address at once.\n", "127.0.0.2"},
        {"in all", {"-m3", "-M9"}, {"127.0.0.2", "127.0.0.3", "127.0.0.4"}, "127.0.0.5",
         "Connection from 127.0.0.5 refused: 3 connections served at once.\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Daemon daemon(c.options);
        ASSERT_NE(daemon.port, 0) << daemon.peer.err();
        std::vector<int> silent;
        for (std::size_t i = 0; i + 1 < c.silent_from.size(); ++i)
            silent.push_back(daemon.silent(c.silent_from[i]));
        EXPECT_TRUE(daemon.serves(c.client));
        ASSERT_TRUE(daemon.serving(silent.size()));
        silent.push_back(daemon.silent(c.silent_from.back()));
        EXPECT_FALSE(daemon.serves(c.client));
        EXPECT_FALSE(daemon.serves(c.client));
        if (c.other != nullptr) {
            EXPECT_TRUE(daemon.serves(c.other));
        }
        EXPECT_TRUE(daemon.logged(c.refusal));
        close(silent.front());
        EXPECT_TRUE(daemon.serves_again(c.client));
        EXPECT_EQ(count_lines(daemon.peer.err(), c.refusal), 1) << daemon.peer.err();
        for (std::size_t i = 1; i < silent.size(); ++i)
            close(silent[i]);
    }
}

// Whatever has not sent its whole opening message by the time limit is
// closed and no longer counts against the limits.
TEST(KeepListening, OpeningMessageHasATimeLimit)
{
    Daemon daemon({"-g1", "-m2"});
    ASSERT_NE(daemon.port, 0) << daemon.peer.err();
    Connection silent(daemon.silent("127.0.0.1"), host_order(), 20s);
    Connection partial(daemon.silent("127.0.0.2"), host_order(), 20s);
    const std::uint8_t half[8] = {16, 0, 0, 0, 0x19, 0x6d, 0xd7, 0x2e};
    partial.send(half);
    const auto start = Clock::now();
    EXPECT_TRUE(silent.wait_closed());
    EXPECT_TRUE(partial.wait_closed());
    EXPECT_GE(Clock::now() - start, 900ms);
    EXPECT_TRUE(daemon.logged("Connection from 127.0.0.1 closed: no connection request within 1 seconds.\n"));
    EXPECT_TRUE(daemon.logged("Connection from 127.0.0.2 closed: no connection request within 1 seconds.\n"));
    EXPECT_TRUE(daemon.serves_again("127.0.0.1"));
    EXPECT_TRUE(daemon.serves_again("127.0.0.1"));
}

// Clients arriving together all find room in the backlog: none waits for
// its connection to be retried (a second or more), and all are served.
TEST(KeepListening, ManyClientsAtOnceAreServedAtOnce)
{
    constexpr int kClients = 200;
    Daemon daemon({"-m300", "-M300"});
    ASSERT_NE(daemon.port, 0) << daemon.peer.err();
    const auto start = Clock::now();
    std::vector<std::unique_ptr<Connection>> clients;
    for (int i = 0; i < kClients; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(daemon.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_TRUE(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                    errno == EINPROGRESS);
        clients.push_back(std::make_unique<Connection>(fd, host_order(), 20s));
    }
    for (const auto& client : clients) {
        pollfd ready{client->fd(), POLLOUT, 0};
        ASSERT_EQ(poll(&ready, 1, 10000), 1);
    }
    EXPECT_LT(Clock::now() - start, 1s);
    for (const auto& client : clients) {
        fcntl(client->fd(), F_SETFL, 0);
        client->send(req::connection(host_order(), kNewestVersion, 7));
    }
    for (const auto& client : clients)
        EXPECT_EQ(client->receive().connection().cookie, 8U);
}

// The lowest descriptor number pid has free: with that as its limit it can
// open no more.
rlim_t lowest_free_descriptor(pid_t pid)
{
    std::vector<bool> used;
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(path.c_str());
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::size_t fd = std::stoul(entry->d_name);
        used.resize(std::max(used.size(), fd + 1));
        used[fd] = true;
    }
    closedir(dir);
    rlim_t fd = 0;
    while (fd < used.size() && used[fd])
        ++fd;
    return fd;
}

// Out of descriptors, the daemon says so once, keeps trying, and serves
// the waiting client once it can.
TEST(KeepListening, FailedAcceptIsRetried)
{
    Daemon daemon({});
    ASSERT_NE(daemon.port, 0) << daemon.peer.err();
    rlimit saved{};
    ASSERT_EQ(prlimit(daemon.peer.pid(), RLIMIT_NOFILE, nullptr, &saved), 0);
    const rlimit low{lowest_free_descriptor(daemon.peer.pid()), saved.rlim_max};
    ASSERT_EQ(prlimit(daemon.peer.pid(), RLIMIT_NOFILE, &low, nullptr), 0);

    std::thread client([&] { EXPECT_TRUE(daemon.serves("127.0.0.1")); });
    const std::string failing = "Error accepting a connection: Too many open files; trying again.\n";
    EXPECT_TRUE(daemon.logged(failing));
    std::this_thread::sleep_for(300ms);  // a few more tries, reported by none
    ASSERT_EQ(prlimit(daemon.peer.pid(), RLIMIT_NOFILE, &saved, nullptr), 0);
    client.join();
    EXPECT_TRUE(daemon.serves("127.0.0.1"));
    EXPECT_EQ(count_lines(daemon.peer.err(), failing), 1);
}

}  // namespace
