// The terminal's end of a peer connection: sends requests and receives
// replies in the byte order chosen for the connection, never waiting longer
// than its time limit.
#pragma once

#include "reply.hpp"
#include "requests.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace peerclient {

// The peer closed the connection where a reply was due.
struct ConnectionClosed : std::runtime_error {
    ConnectionClosed() : std::runtime_error("peer closed the connection") {}
};

class Connection {
public:
    // Takes over fd, a connected stream socket, and closes it in the end.
    Connection(int fd, ByteOrder order, std::chrono::milliseconds limit = std::chrono::seconds(10));
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return fd_; }
    ByteOrder order() const { return order_; }
    // How long a reply may take; negative: no limit.
    std::chrono::milliseconds limit() const { return limit_; }
    void set_limit(std::chrono::milliseconds limit) { limit_ = limit; }

    void send(std::span<const std::uint8_t> bytes);
    // One reply: its header, then the rest of its length.
    Reply receive();
    // Whatever the peer has sent so far, at least one byte, up to the size
    // of out; 0 when the peer closed the connection. For clients that parse
    // several replies from one read.
    std::size_t receive_some(std::span<std::uint8_t> out);
    // One request and its reply, which then decodes only as a reply to
    // that request's code.
    Reply call(std::span<const std::uint8_t> request);

    // The connection request; throws unless the peer answers with the magic.
    ConnectionReply handshake(std::uint32_t version = kNewestVersion, std::uint32_t cookie = 0x1234);

    // Waits until the peer closes its end, discarding anything it sends
    // first. False when the time limit passed first.
    bool wait_closed();

    void shutdown_sending();
    void close();

private:
    Reply receive_reply(std::optional<std::uint8_t> request);
    void read_exactly(std::uint8_t* out, std::size_t count);

    int fd_;
    ByteOrder order_;
    std::chrono::milliseconds limit_;
};

// A TCP connection to the peer listening on the loopback port.
int dial_loopback(std::uint16_t port);
// A TCP connection to the peer listening on port of host, a name or a dotted
// IPv4 address; the peer listens on IPv4 only. Throws with the reason.
int dial(const std::string& host, std::uint16_t port);
// A port as a command line gives it: the whole text a decimal number from 1
// to 65535, else nothing.
std::optional<std::uint16_t> parse_port(std::string_view text);

}  // namespace peerclient
