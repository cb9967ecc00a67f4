#include "protocol/service.hpp"

#include "protocol/childsignals.hpp"
#include "protocol/diagnostics.hpp"
#include "protocol/messages.hpp"
#include "protocol/policy.hpp"
#include "protocol/tally.hpp"
#include "protocol/transfer.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>
#include <unistd.h>

int swaprequest = 0;

namespace {

// Reused for every message of every connection this process serves; a
// forked peer works on its own copies.
PeerRequest requestBuffer;
PeerReply replyBuffer;
// How far the request buffer may hold bytes of earlier requests. It starts
// zeroed, as static storage does: clearing it all for the first request
// would write every page of it in each process a daemon forks per
// connection.
std::size_t requestDirty = 0;
// Beyond the fixed words of every request. The conversion of a request that
// ends inside a word moves its bytes past the length, up to here.
constexpr std::size_t kFixedWordsEnd = 64;

// What has arrived on the connection and not been served yet: the loop
// reads whatever is there in one call and takes the requests from here, so
// that pipelined requests cost one read for many. These bytes belong to
// whichever process serves the connection next (see HandOverReadAhead).
struct ReadAhead {
    std::array<std::uint8_t, 2 * kMessageSize> bytes{};
    std::size_t start = 0;
    std::size_t end = 0;

    std::size_t size() const { return end - start; }
    void clear() { start = end = 0; }
    // One read of whatever fd has, into the room after the bytes held:
    // what local_readsome returns.
    int read_from(int fd)
    {
        const int n = local_readsome(fd, bytes.data() + end, static_cast<int>(bytes.size() - end));
        if (n > 0)
            end += static_cast<std::size_t>(n);
        return n;
    }
};
ReadAhead input;
// Where this process leaves what it has read ahead when it stops serving:
// the control pipe of the REQ_FORK that made it, or none.
int handOver = -1;

// Until count bytes (at most kMessageSize) have arrived: 1, or the result
// of the read that came short (0 at end of file, -1 on an error).
int fill(int fd, std::size_t count)
{
    if (input.size() == 0)
        input.clear();
    else if (input.start + count > input.bytes.size()) {
        std::memmove(input.bytes.data(), input.bytes.data() + input.start, input.size());
        input.end -= input.start;
        input.start = 0;
    }
    while (input.size() < count) {
        if (const int n = input.read_from(fd); n <= 0)
            return n;
    }
    return 1;
}

// Moves the next count bytes, which have arrived, into the request.
void take(PeerRequest& request, std::size_t count)
{
    std::memcpy(request.bytes().data(), input.bytes.data() + input.start, count);
    input.start += count;
}

// Ends the request just read at its length and clears what earlier, longer
// requests left beyond it, so that a request shorter than its operation
// expects reads zeros there, never another request's words. received is
// how many of its bytes the client really sent: no operation looks beyond.
void end_request(PeerRequest& request, std::size_t length, std::size_t received)
{
    request.received = received;
    if (requestDirty > length) {
        const auto stale = request.bytes().subspan(length, requestDirty - length);
        std::fill(stale.begin(), stale.end(), std::uint8_t{0});
    }
    requestDirty = std::max(length, kFixedWordsEnd);
    request.terminate(length);
}

double seconds_since(const timeval& t0)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec - t0.tv_sec) +
           static_cast<double>(now.tv_usec - t0.tv_usec) / 1000000.0;
}

[[noreturn]] void fail(const char* message)
{
    Error("%s", message);
    std::exit(1);
}

// Reads the next request into request, in host order. Ends the process when
// the client has gone (status 0) or the request cannot be read whole (1).
void read_request(int fd, PeerRequest& request, const CodeTable& table)
{
    const int got = fill(fd, kHeaderSize);
    if (got == 0 && input.size() == 0) {
        Verbose(msg::nothing_there, fd);
        close(fd);
        std::exit(0);
    }
    if (got <= 0)
        fail(msg::trouble_reading);

    std::uint16_t header_length = 0;
    std::memcpy(&header_length, input.bytes.data() + input.start, sizeof header_length);
    const std::size_t length = swaprequest ? swaps(header_length) : header_length;
    // The length field reaches 65535 but the buffer holds kMessageSize: a
    // longer request is refused before any of its body is read.
    if (length > kMessageSize)
        fail(msg::trouble_reading);
    const std::size_t whole = std::max(length, kHeaderSize);
    if (fill(fd, whole) <= 0)
        fail(msg::trouble_reading);
    take(request, whole);
    end_request(request, whole, whole);
    if (swaprequest)
        SwapRequest(request, table);
}

void answer_connection(int, PeerRequest& request, PeerReply& reply)
{
    Verbose(msg::request_connection);
    if (request.word(4) != PEER_MAGIC) {
        Verbose(msg::swapping);
        swaprequest = 1;
        SwapRequest(request, kProtocolCodes);
    }
    if (request.word(4) != PEER_MAGIC || request.word(8) > kNewestVersion ||
        request.length() != kConnectionSize)
        fail(msg::unknown_protocol);
    reply.set_length(kConnectionSize);
    reply.set_word(4, PEER_MAGIC);
    reply.set_word(8, request.word(8));
    reply.set_word(12, request.word(12) + 1);
}

constexpr OperationEntry kConnectionOperations[] = {{REQ_CONNECTION, answer_connection}};

}  // namespace

OperationFamily ConnectionOperations()
{
    return kConnectionOperations;
}

PeerReply& ProcessRequest(int fd, PeerRequest& request, PeerReply& reply, const CodeTable& table)
{
    const std::uint8_t code = request.code();
    reply.set_code(code);
    // A forgetful operation sends nothing rather than an earlier reply.
    reply.set_length(0);
    const Operation operation = code < table.size() ? table[code].operation : nullptr;
    if (operation == nullptr) {
        Error(msg::unknown_call, code);
        std::exit(1);
    }
    // The one place where the policy is asked; the body has been read
    // whole, so a refused request leaves the stream at the next one.
    const bool refused = requestPolicy.refuses(request);
    TallyRequest(code, refused);
    if (refused)
        RefuseRequest(request, reply);
    else
        operation(fd, request, reply);
    return reply;
}

void SetHandOver(int fd)
{
    handOver = fd;
}

void HandOverReadAhead()
{
    if (handOver >= 0 && input.size() > 0)
        local_writex(handOver, input.bytes.data() + input.start, static_cast<int>(input.size()), false);
    input.clear();
}

void TakeBackReadAhead(int fd)
{
    input.clear();
    // Until the end of file: every holder of the pipe's write end has
    // executed a program or ended. Only the one that served last wrote, at
    // most what its buffer held.
    while (input.read_from(fd) > 0) {
    }
}

bool WriteReply(int fd, PeerReply& reply, const CodeTable& table)
{
    const std::size_t length = reply.length();
    if (length > kMessageSize)
        return false;
    if (swaprequest)
        SwapReply(reply, table);
    return local_writex(fd, reply.bytes().first(length)) == static_cast<int>(length);
}

void ServicePeer(int fd, const CodeTable& table)
{
    // A descriptor the client writes whose reader has gone is a failed
    // write for the client to hear about, not the end of the service.
    IgnoreBrokenPipes();
    timeval t0{};
    gettimeofday(&t0, nullptr);
    PeerRequest& request = requestBuffer;
    PeerReply& reply = replyBuffer;

    // The opening message is taken as it stands: its byte order is not
    // known until the connection request has been looked at, and so its
    // length word says nothing yet; its strings and data end with its 16
    // bytes.
    input.clear();
    const int got = fill(fd, kConnectionSize);
    // A client that resets or times out before its first byte has closed
    // without sending anything, as much as one that shut down in order: a
    // daemon must go back to waiting rather than end for it.
    if (input.size() == 0 && (got == 0 || (got < 0 && (errno == ECONNRESET || errno == ETIMEDOUT)))) {
        Verbose(msg::connection_eof);
        return;
    }
    if (got <= 0) {
        Verbose(msg::connection_length);
        std::exit(1);
    }
    take(request, kConnectionSize);
    end_request(request, kConnectionSize, kConnectionSize);

    for (;;) {
        if (verbose)
            Verbose(msg::elapsed, seconds_since(t0));
        ProcessRequest(fd, request, reply, table);
        if (!WriteReply(fd, reply, table))
            fail(msg::write_failure);
        read_request(fd, request, table);
    }
}
