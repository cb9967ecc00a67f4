#include "protocol/service.hpp"

#include "protocol/childsignals.hpp"
#include "protocol/diagnostics.hpp"
#include "protocol/messages.hpp"
#include "protocol/policy.hpp"
#include "protocol/transfer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/time.h>
#include <unistd.h>

int swaprequest = 0;

namespace {

// Reused for every message of every connection this process serves; a
// forked peer works on its own copies.
PeerRequest requestBuffer;
PeerReply replyBuffer;
// How far the request buffer may hold bytes of earlier requests; at first
// unknown, so the first request clears it all.
std::size_t requestDirty = kMessageSize;
// Beyond the fixed words of every request. The conversion of a request that
// ends inside a word moves its bytes past the length, up to here.
constexpr std::size_t kFixedWordsEnd = 64;

// Ends the request just read at its length and clears what earlier, longer
// requests left beyond it, so that a request shorter than its operation
// expects reads zeros there, never another request's words.
void end_request(PeerRequest& request, std::size_t length)
{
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
    const int got = local_readx(fd, request.bytes().first(kHeaderSize));
    if (got == 0) {
        Verbose(msg::nothing_there, fd);
        close(fd);
        std::exit(0);
    }
    if (got != static_cast<int>(kHeaderSize))
        fail(msg::trouble_reading);

    const std::size_t length = swaprequest ? swaps(request.length()) : request.length();
    // The length field reaches 65535 but the buffer holds kMessageSize: a
    // longer request is refused before any of its body is read.
    if (length > kMessageSize)
        fail(msg::trouble_reading);
    if (length > kHeaderSize) {
        const auto body = request.bytes().subspan(kHeaderSize, length - kHeaderSize);
        if (local_readx(fd, body) != static_cast<int>(body.size()))
            fail(msg::trouble_reading);
    }
    end_request(request, length > kHeaderSize ? length : kHeaderSize);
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
    if (requestPolicy.refuses(request))
        RefuseRequest(request, reply);
    else
        operation(fd, request, reply);
    return reply;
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
    // known until the connection request has been looked at.
    const int got = local_readx(fd, request.bytes().first(kConnectionSize));
    // A client that resets or times out before its first byte has closed
    // without sending anything, as much as one that shut down in order: a
    // daemon must go back to waiting rather than end for it.
    if (got == 0 || (got < 0 && (errno == ECONNRESET || errno == ETIMEDOUT))) {
        Verbose(msg::connection_eof);
        return;
    }
    if (got != static_cast<int>(kConnectionSize)) {
        Verbose(msg::connection_length);
        std::exit(1);
    }
    end_request(request, kConnectionSize);

    for (;;) {
        if (verbose)
            Verbose(msg::elapsed, seconds_since(t0));
        ProcessRequest(fd, request, reply, table);
        if (!WriteReply(fd, reply, table))
            fail(msg::write_failure);
        read_request(fd, request, table);
    }
}
