// Reads a file through `peer -d` with REQ_READ of 65508 bytes and sets the
// time beside what the same request pattern costs at best:
//   peer, 1 in flight       one request at a time, as a plain client reads
//   minimal server          the same requests answered by a server that does
//                           nothing but one read(2) of the file and one
//                           write(2) of the reply per request
//   peer, N in flight       the client library's pipelined reads
//   raw stream              the file written down a loopback TCP stream in
//                           65520-byte chunks, read by a plain loop
// Every run copies what it receives into memory and is checked against the
// file afterwards, so a fast wrong answer cannot pass. The clock runs from
// the connection to the last byte; servers are started outside it. Best of
// the rounds counts.
//
//   peer_read_bench <peer program> [MiB (256)] [rounds (3)] [depth (8)]
#include "connection.hpp"
#include "peerbench.hpp"
#include "pipeline.hpp"
#include "testkit/numbers.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace peerclient;
using namespace peerbench;
using Clock = std::chrono::steady_clock;

// Where a run puts what it receives: a copy of the file in memory, as a
// client copying the file would make. Compared with the file after the
// clock has stopped.

struct Received {
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
    bool overrun = false;
    void add(const std::uint8_t* data, std::size_t size)
    {
        if (size > bytes.size() - at) {
            overrun = true;
            return;
        }
        std::memcpy(bytes.data() + at, data, size);
        at += size;
    }
};

std::string make_file(std::size_t size)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/peer-bench-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0)
        die("mkstemp");
    std::vector<std::uint8_t> block(1 << 20);
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (std::size_t done = 0; done < size; done += block.size()) {
        for (auto& b : block) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            b = static_cast<std::uint8_t>(state);
        }
        if (!write_full(fd, block.data(), std::min(block.size(), size - done)))
            die("write " + path);
    }
    close(fd);
    return path;
}

// Forks a server that serves connection after connection with serve(socket)
// until it is killed. Forked while this process is small: a child that
// shared the large buffers would make every write to them a copy-on-write
// fault, and slow down exactly the runs it serves.
Server fork_server(const std::function<void(int)>& serve)
{
    Server server{};
    const int listener = listen_loopback(server.port);
    server.pid = fork();
    if (server.pid < 0)
        die("fork");
    if (server.pid == 0) {
        for (;;) {
            const int s = accept(listener, nullptr, nullptr);
            if (s < 0)
                _exit(2);
            const int on = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            serve(s);
            close(s);
        }
    }
    close(listener);
    return server;
}

void reap(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("a server ended with status " + std::to_string(status));
}

// The minimal server: the connection request, an open, then per read
// request one read(2) of the request, one of the file and one write(2) of
// the reply.
void minimal_server(int s)
{
    std::vector<std::uint8_t> request(kMessageSize + 1), reply(kMessageSize);
    if (!read_full(s, request.data(), kConnectionSize))
        return;
    std::uint32_t cookie;
    std::memcpy(&cookie, &request[12], 4);
    ++cookie;
    std::memcpy(&request[12], &cookie, 4);
    write_full(s, request.data(), kConnectionSize);
    int file = -1;
    for (;;) {
        // One request in flight: one read(2) takes all of it.
        const ssize_t got = read(s, request.data(), kMessageSize);
        if (got < static_cast<ssize_t>(kHeaderSize))
            return;
        std::uint16_t length;
        std::memcpy(&length, request.data(), 2);
        if (length < got || length > kMessageSize)
            return;
        if (length > got && !read_full(s, request.data() + got, length - static_cast<std::size_t>(got)))
            return;
        std::int32_t result = 0;
        if (request[2] == REQ_OPEN) {
            request[length] = 0;
            result = file = open(reinterpret_cast<char*>(&request[12]), O_RDONLY);
        } else if (request[2] == REQ_READ) {
            std::uint32_t count;
            std::memcpy(&count, &request[8], 4);
            result = static_cast<std::int32_t>(read(file, &reply[12], std::min<std::size_t>(count, kTransferLimit)));
        }
        const std::uint16_t size = static_cast<std::uint16_t>((12 + (result > 0 && request[2] == REQ_READ ? result : 0) + 3) & ~3);
        std::memcpy(&reply[0], &size, 2);
        reply[2] = request[2];
        std::memcpy(&reply[4], &result, 4);
        if (write(s, reply.data(), size) != size)
            return;
    }
}

// The raw stream: the file down the socket in 65520-byte chunks.
void stream_server(int s, const std::string& path)
{
    const int file = open(path.c_str(), O_RDONLY);
    std::vector<std::uint8_t> chunk(kMessageSize);
    for (ssize_t n; (n = read(file, chunk.data(), chunk.size())) > 0;) {
        if (!write_full(s, chunk.data(), static_cast<std::size_t>(n)))
            return;
    }
}

// Reads path through a peer-protocol server with depth reads in flight.
void read_through(std::uint16_t port, const std::string& path, int depth, Received& into)
{
    Connection peer(dial_loopback(port), host_order(), std::chrono::seconds(60));
    peer.handshake();
    const std::int32_t fd = peer.call(req::open(host_order(), 0, 0, path)).status().result;
    if (fd < 0)
        throw std::runtime_error("open through the server failed");
    read_to_end(peer, fd, [&](std::span<const std::uint8_t> data) { into.add(data.data(), data.size()); }, depth);
}

void read_stream(std::uint16_t port, Received& into)
{
    const int s = dial_loopback(port);
    std::vector<std::uint8_t> chunk(kMessageSize);
    for (ssize_t n; (n = read(s, chunk.data(), chunk.size())) > 0;)
        into.add(chunk.data(), static_cast<std::size_t>(n));
    close(s);
}

// One way of serving the file: how to get a server ready (outside the
// clock), how to read the file from it, and how to be done with it.
struct Variant {
    std::string name;
    std::function<Server()> start;
    std::function<void(const Server&, Received&)> read;
    bool own_server;  // started for the run and ended after it
    double best = 1e9;
};

double seconds_of(const Variant& v, const std::vector<std::uint8_t>& contents)
{
    Received into{std::vector<std::uint8_t>(contents.size())};
    std::memset(into.bytes.data(), 0, into.bytes.size());  // pages in place before the clock starts
    const Server server = v.start();
    const auto start = Clock::now();
    v.read(server, into);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (v.own_server)
        reap(server.pid);
    if (into.overrun || into.at != contents.size() || into.bytes != contents)
        throw std::runtime_error(v.name + ": the bytes received differ from the file");
    return seconds;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: peer_read_bench <peer program> [MiB] [rounds] [depth]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const std::string peer_program = argv[1];
    // Bounded so that the file's size cannot wrap and every figure is measured.
    const std::optional<long> mib_given = argc > 2 ? testkit::decimal(argv[2], 1, 16384) : 256;
    const std::optional<long> rounds_given = argc > 3 ? testkit::decimal(argv[3], 1, 1000) : 3;
    const std::optional<long> depth_given = argc > 4 ? testkit::decimal(argv[4], 1, 1024) : 8;
    if (!mib_given || !rounds_given || !depth_given) {
        std::fprintf(stderr, "peer_read_bench: MiB 1-16384, rounds 1-1000, depth 1-1024\n");
        return 2;
    }
    const auto mib = static_cast<std::size_t>(*mib_given);
    const int rounds = static_cast<int>(*rounds_given);
    const int depth = static_cast<int>(*depth_given);
    try {
        const std::string path = make_file(mib << 20);
        const Server minimal = fork_server(minimal_server);
        const Server stream = fork_server([&](int sock) { stream_server(sock, path); });
        std::vector<std::uint8_t> contents(mib << 20);
        const int file = open(path.c_str(), O_RDONLY);
        if (file < 0 || !read_full(file, contents.data(), contents.size()))
            die("read " + path);
        close(file);
        const auto through = [&](int in_flight) {
            return [&path, in_flight](const Server& s, Received& into) { read_through(s.port, path, in_flight, into); };
        };
        const auto peer = [&] { return start_peer(peer_program); };
        std::vector<Variant> variants = {
            {"peer, 1 in flight", peer, through(1), true},
            {"minimal server, 1 in flight", [&] { return minimal; }, through(1), false},
            {"peer, " + std::to_string(depth) + " in flight", peer, through(depth), true},
            {"raw stream, 65520-byte chunks", [&] { return stream; },
             [](const Server& s, Received& into) { read_stream(s.port, into); }, false},
        };
        // Into the page cache first, so that every variant reads memory.
        seconds_of(variants.back(), contents);
        for (int round = 0; round < rounds; ++round) {
            for (Variant& v : variants)
                v.best = std::min(v.best, seconds_of(v, contents));
        }
        unlink(path.c_str());
        kill(minimal.pid, SIGKILL);
        kill(stream.pid, SIGKILL);
        waitpid(minimal.pid, nullptr, 0);
        waitpid(stream.pid, nullptr, 0);
        std::printf("%zu MiB read with REQ_READ of %zu bytes, best of %d:\n", mib, kTransferLimit, rounds);
        for (const Variant& v : variants)
            std::printf("  %-32s %7.3f s  %7.0f MiB/s\n", v.name.c_str(), v.best, static_cast<double>(mib) / v.best);
        std::printf("  peer / minimal server, 1 in flight:  %.2f\n", variants[1].best / variants[0].best);
        std::printf("  peer %d in flight / raw stream:       %.2f\n", depth, variants[3].best / variants[2].best);
    }
    catch (const std::exception& error) {
        std::fprintf(stderr, "peer_read_bench: %s\n", error.what());
        return 1;
    }
}
