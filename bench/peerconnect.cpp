// Times short connections, one after another, to `peer -k` against a
// minimal server that forks a child per connection (bench/forkserver.c):
// each connection is a connect, the connection request, one REQ_GETPID and
// the close, and is timed until the serving process has answered. The two
// are measured in alternating slices of the run, so that whatever else the
// machine does falls on both alike; prints the median and the total of
// each and their ratios.
//
//   peer_connect_bench <peer program> <minimal server> [connections, default 2000]
#include "byteorder.hpp"
#include "connection.hpp"
#include "peerbench.hpp"
#include "protocol/wire.hpp"
#include "testkit/numbers.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <numeric>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace peerclient::wire;
using namespace peerbench;

// One connection's service from connect to close; its microseconds are appended to times.
void connection(std::uint16_t port, std::vector<double>& times)
{
    const peerclient::ByteOrder order = peerclient::host_order();
    const auto start = Clock::now();
    const int fd = peerclient::dial_loopback(port);
    std::uint8_t message[16] = {};
    peerclient::put(order, message, 16, 2);
    peerclient::put(order, message + 4, PEER_MAGIC, 4);
    peerclient::put(order, message + 8, kNewestVersion, 4);
    if (!write_full(fd, message, sizeof message) || !read_full(fd, message, sizeof message))
        die("connection request");
    std::uint8_t request[4] = {};
    peerclient::put(order, request, 4, 2);
    request[2] = REQ_GETPID;
    std::uint8_t reply[12];
    if (!write_full(fd, request, sizeof request) || !read_full(fd, reply, sizeof reply) || reply[2] != REQ_GETPID)
        die("getpid");
    close(fd);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: peer_connect_bench <peer program> <minimal server> [connections]\n");
        return 2;
    }
    const std::optional<long> total_given = argc > 3 ? testkit::decimal(argv[3], 20, 1'000'000) : 2000;
    if (!total_given) {
        std::fprintf(stderr, "peer_connect_bench: connections 20-1000000\n");
        return 2;
    }
    const int total = static_cast<int>(*total_given);
    const Server peer = start_server(argv[1], "-k");
    const Server minimal = start_server(argv[2], "-k");

    std::vector<double> warm, peer_times, minimal_times;
    for (int i = 0; i < 50; ++i) {
        connection(peer.port, warm);
        connection(minimal.port, warm);
    }
    constexpr int kSlices = 20;
    for (int slice = 0; slice < kSlices; ++slice) {
        for (int i = 0; i < total / kSlices; ++i)
            connection(peer.port, peer_times);
        for (int i = 0; i < total / kSlices; ++i)
            connection(minimal.port, minimal_times);
    }
    for (const pid_t pid : {peer.pid, minimal.pid}) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }

    const double peer_total = std::accumulate(peer_times.begin(), peer_times.end(), 0.0) / 1e6;
    const double minimal_total = std::accumulate(minimal_times.begin(), minimal_times.end(), 0.0) / 1e6;
    std::printf("short connections one after another (connect, connection request, getpid, close), %zu each:\n",
                peer_times.size());
    std::printf("                  median us  total s\n");
    std::printf("  peer -k        %10.1f %8.3f\n", median(peer_times), peer_total);
    std::printf("  fork server    %10.1f %8.3f\n", median(minimal_times), minimal_total);
    std::printf("  ratio          %10.2f %8.2f\n", median(peer_times) / median(minimal_times),
                peer_total / minimal_total);
    return 0;
}
