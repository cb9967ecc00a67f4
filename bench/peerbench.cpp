/*
 * Gives the benchmarks their shared helpers: die reports errno and exits, read_full and write_full
 * repeat short transfers until done, and start_server spawns a server with its standard output on
 * a pipe and reads back the "port = N" line it prints. Any setup failure ends the process through
 * die instead of returning.
 */
#include "peerbench.hpp"

#include "testkit/net.hpp"
#include "testkit/numbers.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <spawn.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace peerbench {

void die(const std::string& what)
{
    // errno must still hold the failing call's code here, so callers set it first when there is no
    // such call, as start_server does with EPROTO.
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what.c_str(), std::strerror(errno));
    std::exit(1);
}

bool read_full(int fd, void* buffer, std::size_t size)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        // Zero is end of file and negative an error; neither is retried.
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

int listen_loopback(std::uint16_t& port)
{
    const int fd = testkit::listen_loopback(port);
    if (fd < 0)
        die("listen");
    return fd;
}

Server start_peer(const std::string& program)
{
    return start_server(program, "-d");
}

Server start_server(const std::string& program, const char* option)
{
    int out[2];
    // O_CLOEXEC keeps both ends out of the child; dup2 onto 1 makes a descriptor without that
    // flag, so only its standard output reaches the pipe.
    if (pipe2(out, O_CLOEXEC) != 0)
        die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* const argv[] = {program.c_str(), option, "--", nullptr};
    Server server{};
    const int error = posix_spawn(&server.pid, program.c_str(), &actions, nullptr,
                                  const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, read sees end of file if the server exits without
    // printing.
    close(out[1]);
    if (error != 0) {
        errno = error;
        die("spawn " + program);
    }
    std::string line;
    char c = 0;
    // One byte at a time, so nothing past the newline is consumed; at most 64 characters.
    while (line.size() < 64 && read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    constexpr std::string_view kLabel = "port = ";
    // "port = 40123" gives 40123; values outside 1-65535 are rejected.
    const std::optional<long> port =
        line.starts_with(kLabel) ? testkit::decimal(line.substr(kLabel.size()), 1, 0xffff) : std::nullopt;
    if (!port) {
        errno = EPROTO;
        die(program + " " + option + " printed \"" + line + "\"");
    }
    server.port = static_cast<std::uint16_t>(*port);
    return server;
}

}  // namespace peerbench
