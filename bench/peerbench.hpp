// What the peer benchmarks share: whole reads and writes, a loopback
// listener, and `peer -d` started with its port read from what it prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace peerbench {

// Prints "<program>: what: <the current errno's text>" and exits with 1.
[[noreturn]] void die(const std::string& what);

// Whole transfers: false at end of file or on an error.
bool read_full(int fd, void* buffer, std::size_t size);
bool write_full(int fd, const void* buffer, std::size_t size);

// A listening loopback TCP socket; port receives the number the system chose.
int listen_loopback(std::uint16_t& port);

struct Server {
    pid_t pid;
    std::uint16_t port;
};

// `peer -d`, its standard error sent to /dev/null. Spawned, not forked: a
// fork of a benchmark that already holds large buffers would leave every
// page of them write-protected, and the run would pay a fault per page.
Server start_peer(const std::string& program);
// The same for any program that, run with option and "--", prints its port
// in that form.
Server start_server(const std::string& program, const char* option);

}  // namespace peerbench
