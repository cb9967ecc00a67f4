#include "protocol/transfer.hpp"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Waits until fd is readable; false when the wait itself failed. poll
// rather than select: the client may name any descriptor, and select cannot
// take one beyond FD_SETSIZE.
bool wait_readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        if (poll(&p, 1, -1) >= 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// One write; on a socket, one whose other end has gone reports EPIPE rather
// than ending the process with SIGPIPE.
ssize_t write_some(int fd, const std::uint8_t* data, std::size_t size, bool& socket)
{
    if (socket) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n >= 0 || errno != ENOTSOCK)
            return n;
        socket = false;
    }
    return write(fd, data, size);
}

}  // namespace

int local_readsome(int fd, void* buffer, int count)
{
    if (count <= 0)
        return 0;
    for (;;) {
        const ssize_t n = read(fd, buffer, static_cast<std::size_t>(count));
        if (n >= 0)
            return static_cast<int>(n);
        // The read comes first and the wait only when a non-blocking
        // descriptor has nothing yet: a blocking read waits for the same
        // readiness by itself, and a request then costs no wait of its own.
        if (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_readable(fd)))
            continue;
        return -1;
    }
}

int local_readx(int fd, void* buffer, int count)
{
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    int total = 0;
    while (total < count) {
        const int n = local_readsome(fd, bytes + total, count - total);
        if (n > 0)
            total += n;
        else
            return n == 0 || total > 0 ? total : -1;
    }
    return total;
}

int local_writex(int fd, const void* buffer, int count, bool maybe_socket)
{
    if (count <= 0)
        return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    bool socket = maybe_socket;
    int total = 0;
    while (total < count) {
        const ssize_t n = write_some(fd, bytes + total, static_cast<std::size_t>(count - total), socket);
        if (n > 0) {
            total += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return total > 0 ? total : -1;
    }
    return total;
}
