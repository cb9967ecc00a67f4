/*
 * Listens on a free loopback port and serves one connection on its own thread. Each request is
 * read by the 16-bit host-order length in its first two bytes, and its code (byte 2) goes into
 * seen_ so that saw() can wait for it. A 16-byte code-0 request is answered here; any other goes
 * to the responder, whose reply is sent whole or byte by byte at its pace, after which the loop
 * goes on or after() hangs, floods or drips. mutex_ guards connection_, stopping_ and seen_, and
 * changed_ wakes both saw() and idle(). The destructor sets stopping_ and shuts the sockets down
 * so that blocked calls return, then joins.
 */
#include "hostile.hpp"

#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace peertest {
namespace {

// Loops because recv may return fewer bytes than asked for; gives false on end of stream (0) or an
// error, leaving out partly filled.
bool read_exactly(int fd, char* out, std::size_t count)
{
    for (std::size_t got = 0; got < count;) {
        const ssize_t n = recv(fd, out + got, count - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads the 4-byte header, then the rest up to its length field: a length of 16 reads 12 more
// bytes, and a length of 4 or less gives just the header.
bool read_request(int fd, std::string& request)
{
    request.assign(4, '\0');
    if (!read_exactly(fd, request.data(), 4))
        return false;
    std::uint16_t length = 0;
    std::memcpy(&length, request.data(), 2);
    if (length <= 4)
        return true;
    // resize keeps the header bytes already read at the front.
    request.resize(length);
    return read_exactly(fd, request.data() + 4, length - 4u);
}

bool send_all(int fd, const char* data, std::size_t size)
{
    for (std::size_t sent = 0; sent < size;) {
        // MSG_NOSIGNAL makes a send to a client that has gone return an error instead of raising
        // SIGPIPE in the test process.
        const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

HostilePeer::HostilePeer(Responder responder) : responder_(std::move(responder))
{
    // A failed socket leaves -1, which bind then rejects, so the throw below covers it too.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in address lets the kernel pick a free port, and getsockname reads the chosen one
    // back.
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("hostile peer: cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

HostilePeer::~HostilePeer()
{
    {
        // Under the lock, serve has either stored its descriptor, which is shut down here, or will
        // see stopping_ when it does.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        if (connection_ >= 0)
            shutdown(connection_, SHUT_RDWR);
    }
    changed_.notify_all();
    // Makes a blocked accept4 return when no client ever connected.
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    // Closed only after the join, because serve still uses the listener until then.
    close(listener_);
}

bool HostilePeer::saw(std::uint8_t code, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    // Returns true at once if code was seen earlier; otherwise waits up to limit for serve to
    // record it.
    return changed_.wait_for(lock, limit, [&] { return seen_.contains(code); });
}

void HostilePeer::serve()
{
    // Only this one connection is ever accepted; serve returns once it ends.
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // As the peer does: no reply waits for the one before to be acknowledged.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
        const std::lock_guard lock(mutex_);
        connection_ = fd;
        // Covers a destructor that ran between accept4 and the store above: it found connection_
        // at -1 and shut nothing down.
        if (stopping_)
            shutdown(fd, SHUT_RDWR);
    }
    std::string request;
    while (read_request(fd, request)) {
        const auto code = static_cast<std::uint8_t>(request[2]);
        {
            const std::lock_guard lock(mutex_);
            seen_.insert(code);
        }
        changed_.notify_all();
        // Answered without the responder: the same 16 bytes with the 32-bit word at offset 12
        // incremented, so 7 comes back as 8.
        if (code == 0 && request.size() == 16) {
            std::uint32_t cookie = 0;
            std::memcpy(&cookie, request.data() + 12, 4);
            ++cookie;
            std::memcpy(request.data() + 12, &cookie, 4);
            if (!send_all(fd, request.data(), request.size()))
                break;
            continue;
        }
        const Answer answer = responder_(request);
        bool sent = true;
        // Each byte is followed by a wait of pace; idle returning false (stopping) ends the drip
        // early.
        if (answer.pace.count() > 0) {
            for (std::size_t i = 0; sent && i < answer.reply.size(); ++i)
                sent = send_all(fd, &answer.reply[i], 1) && idle(answer.pace);
        }
        else
            sent = send_all(fd, answer.reply.data(), answer.reply.size());
        // A failed send or any Then other than next ends the connection; after() runs only when
        // the whole reply went out.
        if (!sent || answer.then != Answer::Then::next) {
            if (sent)
                after(fd, answer);
            break;
        }
    }
    {
        const std::lock_guard lock(mutex_);
        // Cleared before close so that the destructor never shuts down a descriptor number that is
        // no longer this connection.
        connection_ = -1;
    }
    close(fd);
}

// Waits pace, as a dripping peer does; false once the stand-in is being
// ended.
bool HostilePeer::idle(std::chrono::milliseconds pace)
{
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, pace, [&] { return stopping_; });
}

// What the stand-in does once the answer is out, until the client has gone
// (a send fails) or the stand-in is ended. Whatever the client sends, even
// the end of its requests, changes nothing.
void HostilePeer::after(int fd, const Answer& answer)
{
    const std::string flood(65536, 'x');
    switch (answer.then) {
    case Answer::Then::hang:
        // Polls stopping_ every 50 ms and never reads, so nothing the client sends is answered.
        while (idle(std::chrono::milliseconds(50))) {
        }
        break;
    case Answer::Then::flood:
        // A full socket buffer blocks this send until the client reads, closes, or the socket is
        // shut down.
        while (send_all(fd, flood.data(), flood.size())) {
        }
        break;
    case Answer::Then::drip:
        while (send_all(fd, "x", 1) && idle(answer.pace)) {
        }
        break;
    case Answer::Then::next:
    case Answer::Then::close:
        break;
    }
}

// Example: code 7 with words {1, 0} gives 12 bytes, the length 12 in bytes 0-1, 7 in byte 2, 0 in
// byte 3, then the two words.
std::string host_reply(std::uint8_t code, std::initializer_list<std::int32_t> words, const std::string& data,
                       int length)
{
    std::string bytes(4, '\0');
    for (const std::int32_t word : words)
        bytes.append(reinterpret_cast<const char*>(&word), 4);
    bytes += data;
    // A given length is cast to 16 bits, so the length field can differ from the real size.
    const auto size = static_cast<std::uint16_t>(length < 0 ? bytes.size() : static_cast<std::size_t>(length));
    std::memcpy(bytes.data(), &size, 2);
    bytes[2] = static_cast<char>(code);
    return bytes;
}

}  // namespace peertest
