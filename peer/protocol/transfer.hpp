// Exact-length transfers for the connection, the descriptors the client
// names and the control pipes. Both absorb interruptions by signals.
#pragma once

#include <cstdint>
#include <span>

// Reads count bytes unless end of file or an error comes first. Returns the
// bytes read: count, fewer at end of file (0 when the file ended at once),
// or -1 when an error came before any byte. A count of 0 or less returns 0.
// A descriptor with nothing to read yet is waited for without limit, a
// non-blocking one as well as a blocking one.
int local_readx(int fd, void* buffer, int count);

// One read of up to count bytes, whatever has arrived: the bytes read, 0 at
// end of file (or for a count of 0 or less), -1 on an error. Waits as
// local_readx does when nothing has arrived yet.
int local_readsome(int fd, void* buffer, int count);

// Writes count bytes unless a write fails. Returns count, the bytes written
// before a failure, or -1 when the first write failed. A count of 0 or less
// returns 0. A socket whose other end has gone fails with EPIPE instead of
// raising SIGPIPE. A caller that ignores SIGPIPE (then EPIPE comes either
// way) passes maybe_socket false and spares a descriptor that is no socket
// the attempt to send to it.
int local_writex(int fd, const void* buffer, int count, bool maybe_socket = true);

inline int local_readx(int fd, std::span<std::uint8_t> buffer)
{
    return local_readx(fd, buffer.data(), static_cast<int>(buffer.size()));
}

inline int local_writex(int fd, std::span<const std::uint8_t> buffer)
{
    return local_writex(fd, buffer.data(), static_cast<int>(buffer.size()));
}
