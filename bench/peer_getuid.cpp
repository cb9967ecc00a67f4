// Times sequential REQ_GETUID round trips through `peer -d` against a
// minimal server that answers the same 4-byte request with the same 8-byte
// reply after the same getuid(), over loopback TCP with TCP_NODELAY on both.
// The two are measured in alternating slices of the run, so that whatever
// else the machine does falls on both alike; prints the median and the 99th
// percentile of each and the ratio of the medians.
//
//   peer_getuid_bench <peer program> [round trips, default 20000]
#include "byteorder.hpp"
#include "protocol/wire.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using peerclient::ByteOrder;

[[noreturn]] void die(const char* what)
{
    std::perror(what);
    std::exit(1);
}

void no_delay(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool read_exactly(int fd, std::uint8_t* out, std::size_t count)
{
    for (std::size_t got = 0; got < count;) {
        const ssize_t n = read(fd, out + got, count - got);
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t count)
{
    for (std::size_t sent = 0; sent < count;) {
        const ssize_t n = write(fd, data + sent, count - sent);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

int dial(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        die("connect");
    no_delay(fd);
    return fd;
}

struct Server {
    pid_t pid;
    std::uint16_t port;
};

// peer -d, its port read from the line it prints.
Server start_peer(const char* program)
{
    int out[2];
    if (pipe(out) != 0)
        die("pipe");
    const pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(program, program, "-d", "--", static_cast<char*>(nullptr));
        die(program);
    }
    close(out[1]);
    std::string line;
    char c = 0;
    while (line.size() < 64 && read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    if (!line.starts_with("port = "))
        die("peer did not print its port");
    return {pid, static_cast<std::uint16_t>(std::atoi(line.c_str() + 7))};
}

// One connection; each 4-byte request gets the 8-byte getuid reply.
Server start_minimal()
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        die("minimal server");
    const pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        const int fd = accept(listener, nullptr, nullptr);
        no_delay(fd);
        std::uint8_t request[4];
        while (read_exactly(fd, request, sizeof request)) {
            std::uint8_t reply[8] = {8, 0, request[2], 0};
            const std::uint32_t uid = static_cast<std::uint32_t>(getuid());
            std::memcpy(reply + 4, &uid, sizeof uid);
            if (!write_all(fd, reply, sizeof reply))
                break;
        }
        _exit(0);
    }
    close(listener);
    return {pid, ntohs(address.sin_port)};
}

void handshake(int fd)
{
    std::uint8_t message[16] = {};
    const ByteOrder order = peerclient::host_order();
    peerclient::put(order, message, 16, 2);
    peerclient::put(order, message + 4, PEER_MAGIC, 4);
    peerclient::put(order, message + 8, kNewestVersion, 4);
    if (!write_all(fd, message, sizeof message) || !read_exactly(fd, message, sizeof message))
        die("connection request");
}

// count round trips on fd, each one's nanoseconds appended to times.
void round_trips(int fd, int count, std::vector<double>& times, std::uint8_t (&reply)[8])
{
    std::uint8_t request[4] = {};
    peerclient::put(peerclient::host_order(), request, 4, 2);
    request[2] = REQ_GETUID;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!write_all(fd, request, sizeof request) || !read_exactly(fd, reply, sizeof reply))
            die("round trip");
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
}

struct Figures {
    double median, p99;
};

Figures figures(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) { return times[static_cast<std::size_t>(q * static_cast<double>(times.size() - 1))]; };
    return {at(0.5), at(0.99)};
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: peer_getuid_bench <peer program> [round trips]\n");
        return 2;
    }
    const int total = argc > 2 ? std::max(100, std::atoi(argv[2])) : 20000;
    const Server peer = start_peer(argv[1]);
    const Server minimal = start_minimal();
    const int peer_fd = dial(peer.port);
    const int minimal_fd = dial(minimal.port);
    handshake(peer_fd);

    std::uint8_t peer_reply[8] = {}, minimal_reply[8] = {};
    std::vector<double> warm, peer_times, minimal_times;
    round_trips(peer_fd, 1000, warm, peer_reply);
    round_trips(minimal_fd, 1000, warm, minimal_reply);
    if (std::memcmp(peer_reply, minimal_reply, sizeof peer_reply) != 0) {
        std::fprintf(stderr, "peer_getuid_bench: the two replies differ\n");
        return 1;
    }
    constexpr int kSlices = 20;
    for (int slice = 0; slice < kSlices; ++slice) {
        round_trips(peer_fd, total / kSlices, peer_times, peer_reply);
        round_trips(minimal_fd, total / kSlices, minimal_times, minimal_reply);
    }
    close(peer_fd);
    close(minimal_fd);
    int status = 0;
    waitpid(peer.pid, &status, 0);
    waitpid(minimal.pid, nullptr, 0);

    const Figures p = figures(peer_times), m = figures(minimal_times);
    std::printf("REQ_GETUID round trips over loopback TCP, %zu each (microseconds):\n", peer_times.size());
    std::printf("                  median     p99\n");
    std::printf("  peer -d        %7.1f %7.1f\n", p.median, p.p99);
    std::printf("  minimal server %7.1f %7.1f\n", m.median, m.p99);
    std::printf("  ratio          %7.2f %7.2f\n", p.median / m.median, p.p99 / m.p99);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
