// The peer started the way services are: by systemd's own tool, handed
// either each connection (inetd mode) or the listening socket, and the
// log of connections it keeps there and as a -k daemon.
#include "launched.hpp"
#include "testkit/net.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace peerclient;
using peertest::Launched;
using Clock = std::chrono::steady_clock;
using Words = std::vector<std::string>;

constexpr const char* kActivate = "/usr/bin/systemd-socket-activate";

// A loopback port nothing listens on just now.
std::uint16_t free_port()
{
    std::uint16_t port = 0;
    const int fd = testkit::listen_loopback(port);
    close(fd);
    return port;
}

// A connection to the port, tried until something listens there.
int dial_when_listening(std::uint16_t port)
{
    for (const auto deadline = Clock::now() + 20s;; std::this_thread::sleep_for(20ms)) {
        try {
            return dial_loopback(port);
        }
        catch (const std::exception&) {
            if (Clock::now() > deadline)
                throw;
        }
    }
}

int local_port(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Until the process's standard error holds a line that begins with start
// and ends with end; that line, or empty.
std::string logged(const Launched& process, const std::string& start, const std::string& end)
{
    for (const auto deadline = Clock::now() + 20s; Clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
        const std::string err = process.err();
        for (std::size_t at = 0; at < err.size();) {
            const std::size_t newline = err.find('\n', at);
            if (newline == std::string::npos)
                break;
            std::string line = err.substr(at, newline + 1 - at);
            if (line.starts_with(start) && line.ends_with(end))
                return line;
            at = newline + 1;
        }
    }
    return {};
}

// A read-only client's session: the connection request, a request served,
// one refused, and the close; the log has a line for its start and one for
// its end.
void session(const Launched& peer, std::uint16_t port, ByteOrder order)
{
    Connection client(dial_when_listening(port), order);
    const std::string from = "Connection from 127.0.0.1 port " + std::to_string(local_port(client.fd()));
    EXPECT_EQ(client.handshake(1, 41).cookie, 42U);
    EXPECT_GT(client.call(req::header_only(order, REQ_GETPID)).status().result, 0);
    EXPECT_EQ(client.call(req::unlink(order, "/nonexistent")).status().result, -1);
    client.close();
    EXPECT_NE(logged(peer, from + "\n", ""), "") << peer.err();
    EXPECT_NE(logged(peer, from + " ended after ", " s: 2 requests served, 1 refused, closed by the client.\n"), "")
        << peer.err();
}

// Through systemd-socket-activate: per connection in inetd mode, and a -k
// daemon on the socket it passes, which then announces no port.
TEST(Started, BySocketActivation)
{
    struct Case {
        const char* name;
        Words activate;  // its options
        Words peer;      // peer's
    };
    const Case cases[] = {
        {"inetd mode, a peer per connection", {"--inetd", "--accept"}, {"-i", "-R"}},
        {"-k on the listening socket", {}, {"-k", "-R"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint16_t port = free_port();
        Words argv{kActivate};
        argv.insert(argv.end(), c.activate.begin(), c.activate.end());
        argv.insert(argv.end(), {"-l", "127.0.0.1:" + std::to_string(port), PEER_PROGRAM});
        argv.insert(argv.end(), c.peer.begin(), c.peer.end());
        argv.emplace_back("--");
        Launched activate(argv, {"DISPLAY"});
        for (const ByteOrder order : {host_order(), other_order(host_order())})
            session(activate, port, order);
        EXPECT_EQ(activate.read_line(100ms), "");
    }
}

// A connection to a Unix socket, tried until something listens there.
int dial_unix_when_listening(const std::string& path)
{
    for (const auto deadline = Clock::now() + 20s; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return fd;
        close(fd);
    }
    return -1;
}

// What is handed over must be what the mode serves: a clear message and
// status 1 for anything else.
TEST(Started, WithTheWrongSocketRefuses)
{
    const std::string unix_path = testing::TempDir() + "peer-started.socket";
    unlink(unix_path.c_str());
    const std::uint16_t port = free_port();
    const std::string one = "127.0.0.1:" + std::to_string(port);
    const std::string two = "127.0.0.1:" + std::to_string(free_port());
    struct Case {
        Words argv;
        std::string err;
        int (*trigger)(std::uint16_t port, const std::string& path);  // sets the peer going; null: none needed
    };
    const Case cases[] = {
        {{PEER_PROGRAM, "-i", "--"}, "Standard input is not a TCP socket.\n", nullptr},
        {{kActivate, "-l", one, "-l", two, PEER_PROGRAM, "-k", "--"},
         "Socket activation: 2 sockets passed, one listening TCP socket expected.\n",
         [](std::uint16_t p, const std::string&) { return dial_when_listening(p); }},
        {{kActivate, "-l", unix_path, PEER_PROGRAM, "-d", "--"},
         "Socket activation: the socket passed is not a listening TCP socket.\n",
         [](std::uint16_t, const std::string& path) { return dial_unix_when_listening(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[1]);
        Launched peer(c.argv, {"DISPLAY"});
        const int fd = c.trigger != nullptr ? c.trigger(port, unix_path) : -1;
        EXPECT_NE(logged(peer, c.err, ""), "") << peer.err();
        const peertest::Ending end = peer.wait(20s);
        EXPECT_EQ(end.status, 1) << end.err;
        EXPECT_EQ(end.out, "");
        if (fd >= 0)
            close(fd);
    }
    unlink(unix_path.c_str());
}

// The log says how each connection ended: closed by the client, broken
// (a request the peer does not serve), _exit, exec, or a limit (no
// connection request in time).
TEST(Started, LogSaysHowEachConnectionEnded)
{
    Launched peer({PEER_PROGRAM, "-k", "-g1", "--"}, {"DISPLAY", "PATH=/usr/bin:/bin"});
    const std::uint16_t port = peertest::announced_port(peer.read_line(10s));
    ASSERT_NE(port, 0) << peer.err();
    struct Case {
        const char* how;
        void (*session)(Connection&);
        bool client_closes;
        std::string counts;
    };
    const ByteOrder order = host_order();
    const Case cases[] = {
        {"closed by the client", [](Connection& c) { c.handshake(); }, true, "1 requests served, 0 refused"},
        {"broken", [](Connection& c) {
             c.handshake();
             c.send(header(c.order(), 4, 4));
         }, false, "1 requests served, 0 refused"},
        {"_exit", [](Connection& c) {
             c.handshake();
             c.call(req::exit(c.order(), 3));
         }, false, "2 requests served, 0 refused"},
        {"exec", [](Connection& c) {
             c.handshake();
             c.call(req::execvp(c.order(), "true", {"true"}));
         }, false, "2 requests served, 0 refused"},
        {"a limit", [](Connection&) {}, false, "0 requests served, 0 refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Connection client(peertest::dial_from("127.0.0.1", port), order, 20s);
        const std::string from = "Connection from 127.0.0.1 port " + std::to_string(local_port(client.fd()));
        c.session(client);
        if (c.client_closes)
            client.close();
        else
            EXPECT_TRUE(client.wait_closed());
        EXPECT_NE(logged(peer, from + " ended after ", " s: " + c.counts + ", " + c.how + ".\n"), "") << peer.err();
    }
}

}  // namespace
