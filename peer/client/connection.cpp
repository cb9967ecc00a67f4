/*
 * Connects to a peer over TCP and carries out request and reply exchanges with it under time
 * limits. A Connection owns one socket descriptor, and every wait on it goes through wait_for,
 * which polls the socket together with an optional interruption descriptor. call sends a request,
 * then receive_reply reads a fixed header and the rest of a length-prefixed reply, using one
 * deadline for both. Deadlines come from the connection's limit, where a negative limit means no
 * end. Failures surface as exceptions: TimedOut, ConnectionClosed, ProtocolError, Interrupted, or
 * runtime_error carrying the errno text.
 */
#include "connection.hpp"

#include <arpa/inet.h>
#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace peerclient {
namespace {

// Reads errno when called, so it must be built before any other call can change errno.
std::runtime_error system_error(const char* what)
{
    return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// The moment limit from now, or none for a negative limit.
Clock::time_point after(std::chrono::milliseconds limit)
{
    // A zero limit gives now, so a wait polls once and does not block; a limit of 500 ms gives now
    // plus 500 ms.
    return limit.count() < 0 ? Clock::time_point::max() : Clock::now() + limit;
}

// What poll may wait, in whole milliseconds rounded up, of the time left
// until until; -1 for no end.
int poll_timeout(Clock::time_point until)
{
    if (until == Clock::time_point::max())
        return -1;
    // Capping the wait keeps the count within int; an overdue deadline clamps to 0, so poll only
    // checks readiness.
    constexpr std::chrono::milliseconds kSlice = std::chrono::hours(1);
    // Rounding up keeps poll from waking just short of the deadline and looping; 1.2 ms left
    // becomes 2 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), kSlice).count());
}

// Requests are small and, when pipelined, follow one another closely: none
// should wait for the reply to the one before.
void no_delay(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

Connection::Connection(int fd, ByteOrder order, std::chrono::milliseconds limit)
    : fd_(fd), order_(order), limit_(limit)
{
}

Clock::time_point Connection::deadline() const
{
    return after(limit_);
}

// The interruption descriptor is looked at first, so that a peer that
// keeps the connection busy cannot hold an interruption off.
bool Connection::wait_for(short events, Clock::time_point until) const
{
    pollfd p[2] = {{fd_, events, 0}, {interrupt_, POLLIN, 0}};
    // A negative interruption descriptor leaves it out of the poll.
    const nfds_t count = interrupt_ >= 0 ? 2 : 1;
    for (;;) {
        const int n = poll(p, count, poll_timeout(until));
        // After EINTR, n is negative, so neither check below matches and the loop polls again with
        // the time left recomputed.
        if (n < 0 && errno != EINTR)
            throw system_error("poll");
        if (n > 0 && count == 2 && p[1].revents != 0)
            throw Interrupted();
        if (n > 0)
            return true;
        // A long wait goes on in slices of an hour.
        if (n == 0 && Clock::now() >= until)
            return false;
    }
}

Connection::~Connection()
{
    close();
}

void Connection::close()
{
    // Setting fd_ to -1 makes close safe to repeat, so an explicit close before the destructor
    // does not close the descriptor twice.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void Connection::shutdown_sending()
{
    ::shutdown(fd_, SHUT_WR);
}

// A peer that reads nothing must not hold the client either: the request
// goes out as the socket takes it, within the time limit.
void Connection::send(std::span<const std::uint8_t> bytes)
{
    const Clock::time_point until = deadline();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of SIGPIPE.
        // MSG_DONTWAIT turns a full buffer into EAGAIN, so the wait stays bounded by until.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(POLLOUT, until))
                throw TimedOut();
            continue;
        }
        // A zero return with bytes still unsent counts as a failure.
        if (n <= 0)
            throw system_error("send to peer");
        sent += static_cast<std::size_t>(n);
    }
}

void Connection::read_exactly(std::uint8_t* out, std::size_t count, Clock::time_point until)
{
    std::size_t got = 0;
    while (got < count) {
        // Waiting before each read keeps read from blocking once the deadline has passed; a reset
        // and end of stream both end as ConnectionClosed.
        if (!wait_for(POLLIN, until))
            throw TimedOut();
        const ssize_t n = ::read(fd_, out + got, count - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ECONNRESET)
            throw ConnectionClosed();
        if (n < 0)
            throw system_error("read from peer");
        if (n == 0)
            throw ConnectionClosed();
        got += static_cast<std::size_t>(n);
    }
}

Reply Connection::receive()
{
    return receive_reply(std::nullopt);
}

Reply Connection::receive_reply(std::optional<std::uint8_t> request)
{
    // One deadline for the whole reply: a peer that drips it byte by byte
    // gets no more time than one that sends nothing.
    const Clock::time_point until = deadline();
    std::vector<std::uint8_t> bytes(kHeaderSize);
    read_exactly(bytes.data(), kHeaderSize, until);
    // The length counts the header too. A length at or below kHeaderSize leaves the reply as just
    // the header bytes.
    const std::size_t length = get(order_, bytes.data(), 2);
    if (length > kMessageSize)
        throw ProtocolError("peer reply length " + std::to_string(length) + " beyond the limit");
    if (length > kHeaderSize) {
        bytes.resize(length);
        read_exactly(bytes.data() + kHeaderSize, length - kHeaderSize, until);
    }
    return Reply(order_, std::move(bytes), request);
}

Reply Connection::call(std::span<const std::uint8_t> request)
{
    send(request);
    // The request's third byte goes with the reply; a request of two bytes or fewer passes none.
    return receive_reply(request.size() > 2 ? std::optional<std::uint8_t>(request[2]) : std::nullopt);
}

std::size_t Connection::receive_some(std::span<std::uint8_t> out)
{
    return receive_some(out, deadline());
}

std::size_t Connection::receive_some(std::span<std::uint8_t> out, Clock::time_point until)
{
    for (;;) {
        if (!wait_for(POLLIN, until))
            throw TimedOut();
        const ssize_t n = ::read(fd_, out.data(), out.size());
        // Zero means end of stream, and a reset below is reported the same way.
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno == ECONNRESET)
            return 0;
        if (errno != EINTR)
            throw system_error("read from peer");
    }
}

ConnectionReply Connection::handshake(std::uint32_t version, std::uint32_t cookie)
{
    const ConnectionReply reply = call(req::connection(order_, version, cookie)).connection();
    if (reply.magic != PEER_MAGIC)
        throw ProtocolError("peer answered the connection request without its magic");
    return reply;
}

bool Connection::wait_closed()
{
    // SIZE_MAX lifts the byte limit; a late result or an unasked one both give false.
    return wait_closed(limit_, SIZE_MAX) == Closing::closed;
}

Closing Connection::wait_closed(std::chrono::milliseconds limit, std::size_t most)
{
    const Clock::time_point until = after(limit);
    std::uint8_t sink[4096];
    std::size_t taken = 0;
    for (;;) {
        if (!wait_for(POLLIN, until))
            return Closing::late;
        // One byte more than may come tells a peer that sends too much.
        const std::size_t left = most - taken;
        // With most 10 and nothing taken yet, room is 11. If 11 bytes come, taken exceeds most and
        // the result is unasked.
        const std::size_t room = left >= sizeof sink ? sizeof sink : left + 1;
        const ssize_t n = ::read(fd_, sink, room);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return Closing::closed;
        if (n < 0 && errno != EINTR)
            throw system_error("read from peer");
        // An interrupted read adds nothing and the loop waits again.
        taken += n > 0 ? static_cast<std::size_t>(n) : 0;
        if (taken > most)
            return Closing::unasked;
    }
}

int dial_loopback(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw system_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // errno is kept across close so the message reports why connect failed.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        throw system_error("connect to peer");
    }
    no_delay(fd);
    return fd;
}

int dial(const std::string& host, std::uint16_t port)
{
    addrinfo hints{};
    // Only IPv4 addresses are looked up, matching dial_loopback.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string where = host + " port " + std::to_string(port);
    if (const int error = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); error != 0)
        throw HostNotFound("cannot find " + host + ": " +
                           (error == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(error)));
    // saved holds errno from the last failed attempt, which the final message reports.
    int saved = 0;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            saved = errno;
            continue;
        }
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            freeaddrinfo(found);
            no_delay(fd);
            return fd;
        }
        saved = errno;
        ::close(fd);
    }
    freeaddrinfo(found);
    throw std::runtime_error("cannot connect to " + where + ": " + std::strerror(saved));
}

std::optional<std::uint16_t> parse_port(std::string_view text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects empty text, trailing characters, zero and values above 65535. Signs, spaces and
    // unsigned overflow fail in from_chars. "8080" gives 8080, while "80x" and "0" give nullopt.
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace peerclient
