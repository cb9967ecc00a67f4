// Times sequential REQ_GETUID round trips through `peer -d` against a
// minimal server that answers the same 4-byte request with the same 8-byte
// reply after the same getuid(), over loopback TCP with TCP_NODELAY on both.
// The two are measured in alternating slices of the run, so that whatever
// else the machine does falls on both alike; prints the median and the 99th
// percentile of each and the ratio of the medians.
//
//   peer_getuid_bench <peer program> [round trips, default 20000]
#include "byteorder.hpp"
#include "connection.hpp"
#include "peerbench.hpp"
#include "protocol/wire.hpp"
#include "testkit/numbers.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using peerclient::ByteOrder;
using namespace peerclient::wire;
using namespace peerbench;

void no_delay(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One connection; each 4-byte request gets the 8-byte getuid reply.
Server start_minimal()
{
    std::uint16_t port = 0;
    const int listener = listen_loopback(port);
    const pid_t pid = fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        const int fd = accept(listener, nullptr, nullptr);
        no_delay(fd);
        std::uint8_t request[4];
        while (read_full(fd, request, sizeof request)) {
            std::uint8_t reply[8] = {8, 0, request[2], 0};
            const std::uint32_t uid = static_cast<std::uint32_t>(getuid());
            std::memcpy(reply + 4, &uid, sizeof uid);
            if (!write_full(fd, reply, sizeof reply))
                break;
        }
        _exit(0);
    }
    close(listener);
    return {pid, port};
}

void handshake(int fd)
{
    std::uint8_t message[16] = {};
    const ByteOrder order = peerclient::host_order();
    peerclient::put(order, message, 16, 2);
    peerclient::put(order, message + 4, PEER_MAGIC, 4);
    peerclient::put(order, message + 8, kNewestVersion, 4);
    if (!write_full(fd, message, sizeof message) || !read_full(fd, message, sizeof message))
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
        if (!write_full(fd, request, sizeof request) || !read_full(fd, reply, sizeof reply))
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
    // At most ten million, so that the times kept stay a modest vector.
    const std::optional<long> total_given = argc > 2 ? testkit::decimal(argv[2], 100, 10'000'000) : 20000;
    if (!total_given) {
        std::fprintf(stderr, "peer_getuid_bench: round trips 100-10000000\n");
        return 2;
    }
    const int total = static_cast<int>(*total_given);
    const Server peer = start_peer(argv[1]);
    const Server minimal = start_minimal();
    const int peer_fd = peerclient::dial_loopback(peer.port);
    const int minimal_fd = peerclient::dial_loopback(minimal.port);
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
