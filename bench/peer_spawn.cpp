// Times the start of a program through `peer -d` against a minimal server
// that does the same by fork + execve + waitpid: each start is a
// REQ_FORKNEXEC of /bin/true and the REQ_WAITPID for it, over loopback TCP.
// A third server, as minimal but starting by vfork + execve, shows the
// least any server that starts programs this way can take on this machine.
// The three are measured in alternating slices of a few starts each, so
// that whatever else the machine does falls on all alike. Prints the median
// round trip of a start and each server's own CPU time per start (from the
// scheduler's account of the server process, its children not included),
// and the ratios of peer to the fork server and to the vfork server.
//
//   peer_spawn_bench <peer program> [starts, default 2000]
//   peer_spawn_bench --minimal|--minimal-vfork --   (a minimal server; prints its port)
#include "byteorder.hpp"
#include "connection.hpp"
#include "peerbench.hpp"
#include "protocol/wire.hpp"
#include "testkit/numbers.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace peerclient::wire;
using namespace peerbench;
using peerclient::Connection;

constexpr const char* kProgram = "/bin/true";

void no_delay(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::array<std::uint8_t, kMessageSize + 1> request;

void put_word(std::uint8_t* message, std::size_t offset, std::uint32_t value)
{
    std::memcpy(message + offset, &value, sizeof value);
}

std::uint32_t word_at(std::size_t offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, request.data() + offset, sizeof value);
    return value;
}

// What a plain C server would do: one connection in the host's order; the
// connection request, REQ_FORKNEXEC by fork (or vfork) and execve in a new
// group, and REQ_WAITPID by waitpid. Nothing else.
[[noreturn]] void serve_minimal(bool by_vfork)
{
    std::uint16_t port = 0;
    const int listener = listen_loopback(port);
    std::printf("port = %d\n", port);
    std::fflush(stdout);
    const int fd = accept(listener, nullptr, nullptr);
    close(listener);
    no_delay(fd);
    std::uint8_t reply[16];
    while (read_full(fd, request.data(), 4)) {
        std::uint16_t length = 0;
        std::memcpy(&length, request.data(), sizeof length);
        if (length > kMessageSize || (length > 4 && !read_full(fd, request.data() + 4, length - 4U)))
            _exit(1);
        request[length] = 0;
        std::memset(reply, 0, sizeof reply);
        reply[2] = request[2];
        std::uint16_t size = 12;
        if (request[2] == REQ_CONNECTION) {
            size = 16;
            put_word(reply, 4, PEER_MAGIC);
            put_word(reply, 8, word_at(8));
            put_word(reply, 12, word_at(12) + 1);
        }
        else if (request[2] == REQ_FORKNEXEC) {
            auto* path = reinterpret_cast<char*>(request.data() + 8);
            std::array<char*, 16> argv{};
            char* next = path + std::strlen(path) + 1;
            const std::size_t count = std::min<std::size_t>(word_at(4), argv.size() - 1);
            for (std::size_t i = 0; i < count; ++i, next += std::strlen(next) + 1)
                argv[i] = next;
            // The vfork child only makes system calls before it executes
            // the program or ends.
            // NOLINTBEGIN(clang-analyzer-unix.Vfork,clang-analyzer-security.insecureAPI.vfork)
            const pid_t pid = by_vfork ? vfork() : fork();
            if (pid == 0) {
                setpgid(0, 0);
                execve(path, argv.data(), environ);
                _exit(127);
            }
            // NOLINTEND(clang-analyzer-unix.Vfork,clang-analyzer-security.insecureAPI.vfork)
            put_word(reply, 4, static_cast<std::uint32_t>(pid));
            put_word(reply, 8, pid < 0 ? static_cast<std::uint32_t>(errno) : 0);
        }
        else if (request[2] == REQ_WAITPID) {
            int status = 0;
            const pid_t pid = waitpid(static_cast<pid_t>(word_at(4)), &status, static_cast<int>(word_at(8)));
            size = 16;
            put_word(reply, 4, static_cast<std::uint32_t>(pid));
            put_word(reply, 8, pid < 0 ? static_cast<std::uint32_t>(errno) : 0);
            put_word(reply, 12, static_cast<std::uint32_t>(status));
        }
        else {
            _exit(1);
        }
        std::memcpy(reply, &size, sizeof size);
        if (!write_full(fd, reply, size))
            _exit(1);
    }
    _exit(0);
}

// The CPU time the scheduler has given process pid, in microseconds.
double cpu_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    double nanoseconds = 0;
    if (!(in >> nanoseconds))
        die("schedstat of " + std::to_string(pid));
    return nanoseconds / 1000.0;
}

struct Side {
    Server server;
    std::unique_ptr<Connection> client;
    std::vector<double> trips;
    double cpu = 0;  // microseconds, over the measured slices
};

// One start and its wait; false unless the program ran and ended with 0.
bool start_once(Connection& client)
{
    const peerclient::ByteOrder o = client.order();
    const peerclient::Status started = client.call(peerclient::req::forknexec(o, kProgram, {"true"})).status();
    if (started.result <= 0)
        return false;
    const peerclient::WaitReply waited = client.call(peerclient::req::waitpid(o, started.result, 0)).waitpid();
    return waited.result == started.result && WIFEXITED(waited.status) && WEXITSTATUS(waited.status) == 0;
}

void slice(Side& side, int count)
{
    const double cpu_before = cpu_of(side.server.pid);
    for (int i = 0; i < count; ++i) {
        const auto begin = Clock::now();
        if (!start_once(*side.client))
            die("start of " + std::string(kProgram));
        side.trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    side.cpu += cpu_of(side.server.pid) - cpu_before;
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--minimal") == 0)
        serve_minimal(false);
    if (argc > 1 && std::strcmp(argv[1], "--minimal-vfork") == 0)
        serve_minimal(true);
    if (argc < 2) {
        std::fprintf(stderr, "usage: peer_spawn_bench <peer program> [starts]\n");
        return 2;
    }
    const std::optional<long> total_given = argc > 2 ? testkit::decimal(argv[2], 20, 1'000'000) : 2000;
    if (!total_given) {
        std::fprintf(stderr, "peer_spawn_bench: starts 20-1000000\n");
        return 2;
    }
    const int total = static_cast<int>(*total_given);
    Side peer{start_peer(argv[1]), nullptr, {}, 0};
    Side minimal{start_server("/proc/self/exe", "--minimal"), nullptr, {}, 0};
    Side vforking{start_server("/proc/self/exe", "--minimal-vfork"), nullptr, {}, 0};
    const std::array<Side*, 3> sides{&peer, &minimal, &vforking};
    for (Side* side : sides) {
        const int fd = peerclient::dial_loopback(side->server.port);
        no_delay(fd);
        side->client.reset(new Connection(fd, peerclient::host_order(), std::chrono::seconds(60)));
        side->client->handshake();
        side->trips.reserve(static_cast<std::size_t>(total));
        for (int i = 0; i < 50; ++i)
            if (!start_once(*side->client))
                die("warm-up start");
    }
    // Short slices: a slice of a few hundred starts lasts long enough for
    // the machine's other work to come and go within it, and to fall on
    // one server more than the others.
    constexpr int kSliceStarts = 20;
    for (int s = 0; s < total / kSliceStarts; ++s)
        for (Side* side : sides)
            slice(*side, kSliceStarts);
    int status = 0;
    for (Side* side : sides) {
        side->client.reset();
        waitpid(side->server.pid, side == &peer ? &status : nullptr, 0);
    }

    const double starts = static_cast<double>(peer.trips.size());
    const auto trip = [](const Side& side) { return median(side.trips); };
    const auto cpu = [starts](const Side& side) { return side.cpu / starts; };
    std::printf("REQ_FORKNEXEC + REQ_WAITPID of %s over loopback TCP, %zu starts each (microseconds):\n", kProgram,
                peer.trips.size());
    std::printf("                        round trip, median   server CPU per start\n");
    std::printf("  peer -d               %9.1f            %9.1f\n", trip(peer), cpu(peer));
    std::printf("  minimal server        %9.1f            %9.1f\n", trip(minimal), cpu(minimal));
    std::printf("  minimal, by vfork     %9.1f            %9.1f\n", trip(vforking), cpu(vforking));
    std::printf("  ratio                 %9.2f            %9.2f\n", trip(peer) / trip(minimal),
                cpu(peer) / cpu(minimal));
    std::printf("  by vfork / minimal    %9.2f            %9.2f\n", trip(vforking) / trip(minimal),
                cpu(vforking) / cpu(minimal));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
