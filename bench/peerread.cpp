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
// file afterwards, so a fast wrong answer cannot pass. Best of the rounds counts.
//
//   peer_read_bench <peer program> [MiB (256)] [rounds (3)] [depth (8)]
#include "connection.hpp"
#include "pipeline.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace peerclient;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "peer_read_bench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// Where a run puts what it receives: a copy of the file in memory, as a
// client copying the file would make. Compared with the file after the
// clock has stopped.
bool write_full(int fd, const void* buffer, std::size_t size);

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

std::string make_file(std::vector<std::uint8_t>& contents)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/peer-bench-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0)
        die("mkstemp");
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (auto& b : contents) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        b = static_cast<std::uint8_t>(state);
    }
    if (!write_full(fd, contents.data(), contents.size()))
        die("write " + path);
    close(fd);
    return path;
}

int listen_loopback(std::uint16_t& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        die("listen");
    port = ntohs(address.sin_port);
    return fd;
}

int accept_one(int listener)
{
    const int fd = accept(listener, nullptr, nullptr);
    close(listener);
    if (fd < 0)
        _exit(2);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool read_full(int fd, void* buffer, std::size_t size)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_full(int fd, const void* buffer, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

struct Server {
    pid_t pid;
    std::uint16_t port;
};

// Forks a server that serves one connection with serve(socket).
Server fork_server(const std::function<void(int)>& serve)
{
    Server server{};
    const int listener = listen_loopback(server.port);
    server.pid = fork();
    if (server.pid < 0)
        die("fork");
    if (server.pid == 0) {
        serve(accept_one(listener));
        _exit(0);
    }
    close(listener);
    return server;
}

// `peer -d`: its port from the line it prints.
Server start_peer(const std::string& program)
{
    int out[2];
    if (pipe(out) != 0)
        die("pipe");
    Server server{};
    server.pid = fork();
    if (server.pid == 0) {
        dup2(out[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(out[0]);
        execl(program.c_str(), program.c_str(), "-d", "--", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && read(out[0], &c, 1) == 1)
        line += c;
    close(out[0]);
    unsigned port = 0;
    if (std::sscanf(line.c_str(), "port = %u", &port) != 1)
        throw std::runtime_error("peer -d printed \"" + line + "\"");
    server.port = static_cast<std::uint16_t>(port);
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

double seconds_of(const std::function<void(Received&)>& run, const std::vector<std::uint8_t>& contents,
                  const std::string& what)
{
    Received into{std::vector<std::uint8_t>(contents.size())};
    std::memset(into.bytes.data(), 0, into.bytes.size());  // pages in place before the clock starts
    const auto start = Clock::now();
    run(into);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (into.overrun || into.at != contents.size() || into.bytes != contents)
        throw std::runtime_error(what + ": the bytes received differ from the file");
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
    const std::size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    const int depth = argc > 4 ? std::atoi(argv[4]) : 8;
    try {
        std::vector<std::uint8_t> contents(mib << 20);
        const std::string path = make_file(contents);
        struct Variant {
            std::string name;
            std::function<void(Received&)> run;
            double best = 1e9;
        };
        std::vector<Variant> variants = {
            {"peer, 1 in flight", [&](Received& into) {
                 const Server s = start_peer(peer_program);
                 read_through(s.port, path, 1, into);
                 reap(s.pid);
             }},
            {"minimal server, 1 in flight", [&](Received& into) {
                 const Server s = fork_server(minimal_server);
                 read_through(s.port, path, 1, into);
                 reap(s.pid);
             }},
            {"peer, " + std::to_string(depth) + " in flight", [&](Received& into) {
                 const Server s = start_peer(peer_program);
                 read_through(s.port, path, depth, into);
                 reap(s.pid);
             }},
            {"raw stream, 65520-byte chunks", [&](Received& into) {
                 const Server s = fork_server([&](int sock) { stream_server(sock, path); });
                 read_stream(s.port, into);
                 reap(s.pid);
             }},
        };
        // Into the page cache first, so that every variant reads memory.
        Received warm{std::vector<std::uint8_t>(contents.size())};
        variants.back().run(warm);
        for (int round = 0; round < rounds; ++round) {
            for (Variant& v : variants)
                v.best = std::min(v.best, seconds_of(v.run, contents, v.name));
        }
        unlink(path.c_str());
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
