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

// A reply, or the room to send a request, did not come within the time limit.
struct TimedOut : std::runtime_error {
    TimedOut() : std::runtime_error("no reply from peer in time") {}
};

// The client's interruption descriptor became readable during a wait.
struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

// dial could not resolve the host's name.
struct HostNotFound : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How a wait for the end of the connection ended.
enum class Closing {
    closed,   // the peer closed its end
    late,     // the time limit passed first
    unasked,  // the peer sent more than the caller would take
};

using Clock = std::chrono::steady_clock;

class Connection {
public:
    // Takes over fd, a connected stream socket, and closes it in the end.
    Connection(int fd, ByteOrder order, std::chrono::milliseconds limit = std::chrono::seconds(10));
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return fd_; }
    ByteOrder order() const { return order_; }
    // How long a whole reply may take to arrive, counted from when the
    // client starts to wait for it, however it is cut into pieces; and how
    // long a request may wait for room to be sent. Negative: no limit.
    std::chrono::milliseconds limit() const { return limit_; }
    void set_limit(std::chrono::milliseconds limit) { limit_ = limit; }
    // A descriptor that becomes readable when the client wants its waits
    // cut short: the read end of a pipe its signal handler writes to, say.
    // A wait it cuts short throws Interrupted; the descriptor is left as it
    // is, so every later wait is cut short too. -1: none.
    void set_interrupt(int fd) { interrupt_ = fd; }
    // The moment a wait of the time limit that begins now ends; the
    // largest time point when there is no limit.
    Clock::time_point deadline() const;

    void send(std::span<const std::uint8_t> bytes);
    // One reply: its header, then the rest of its length.
    Reply receive();
    // Whatever the peer has sent so far, at least one byte, up to the size
    // of out; 0 when the peer closed the connection. For clients that parse
    // several replies from one read.
    std::size_t receive_some(std::span<std::uint8_t> out);
    // The same, waiting no later than until.
    std::size_t receive_some(std::span<std::uint8_t> out, Clock::time_point until);
    // One request and its reply, which then decodes only as a reply to
    // that request's code.
    Reply call(std::span<const std::uint8_t> request);

    // The connection request; throws unless the peer answers with the magic.
    ConnectionReply handshake(std::uint32_t version = kNewestVersion, std::uint32_t cookie = 0x1234);

    // Waits until the peer closes its end, discarding anything it sends
    // first, for no longer than the time limit in all. False when the limit
    // passed first.
    bool wait_closed();
    // The same, for no longer than limit in all (negative: no limit), and
    // taking no more than most bytes first: after the last reply a client
    // expects none (0), after a failure the replies still on their way.
    Closing wait_closed(std::chrono::milliseconds limit, std::size_t most);

    void shutdown_sending();
    void close();

private:
    Reply receive_reply(std::optional<std::uint8_t> request);
    void read_exactly(std::uint8_t* out, std::size_t count, Clock::time_point until);
    // False when until passed before fd_ was ready for events.
    bool wait_for(short events, Clock::time_point until) const;

    int fd_;
    ByteOrder order_;
    std::chrono::milliseconds limit_;
    int interrupt_ = -1;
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
