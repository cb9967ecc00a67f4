#include "protocol/service.hpp"

#include "protocol/childsignals.hpp"
#include "protocol/diagnostics.hpp"
#include "protocol/messages.hpp"
#include "protocol/outbox.hpp"
#include "protocol/policy.hpp"
#include "protocol/tally.hpp"
#include "protocol/transfer.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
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
// that pipelined requests cost one read for many.
//
// It lives in memory shared with the copies that REQ_FORK makes, one region
// for the connection: exactly one process of the tree reads the connection
// at a time and the others wait without touching it, so when a copy ends,
// however it ends, the process that resumes finds the copy's read-ahead
// and cursor as the copy left them, with nothing for the copy to do.
//
// The cursor is one word, stored after the bytes it covers, so that a
// process killed at any instruction leaves it whole: start and end bound
// the bytes held; begun counts the bytes from start on that belong to a
// request whose header has been read but which has not been taken, so that
// a process resuming there skips them instead of serving a request body.
struct Cursor {
    std::uint64_t start : 20;
    std::uint64_t end : 20;
    std::uint64_t begun : 17;
    // The skip of begun's bytes has been told; a process resuming a skip
    // carries it on without telling it again.
    std::uint64_t told : 1;

    std::size_t size() const { return end - start; }
};

struct SharedInput {
    std::atomic<Cursor> cursor;
    // Never initialised as a whole: the pages of an anonymous mapping start
    // zeroed and are touched only as the connection fills them.
    std::array<std::uint8_t, 2 * kMessageSize> bytes;
};
static_assert(std::atomic<Cursor>::is_always_lock_free);
static_assert(2 * kMessageSize < (1U << 20) && kMessageSize <= 0xffff);

SharedInput* input = nullptr;

// Replies to requests served while the next request was already waiting:
// they go out together when nothing more is waiting, or before a request
// that must not find them kept. Never kept across a read of the
// connection, so no reply waits on the client.
Outbox outbox;

Cursor cursor()
{
    return input->cursor.load(std::memory_order_acquire);
}

void commit(Cursor at)
{
    input->cursor.store(at, std::memory_order_release);
}

// A fresh region for each connection: a daemon's earlier one may be shared
// with copies of an earlier connection.
void map_input()
{
    if (input != nullptr)
        munmap(input, sizeof *input);
    void* region = mmap(nullptr, sizeof(SharedInput), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
        input = nullptr;
        Error(msg::no_input_buffer);
        std::exit(1);
    }
    input = new (region) SharedInput;
    commit(Cursor{});
}

// One read of whatever fd has into the room after the bytes held, then the
// cursor past them: what local_readsome returns. The one window no order of
// stores closes: a process killed after the read has taken bytes and
// before the cursor covers them loses those bytes.
int read_more(int fd, Cursor& at)
{
    const int n = local_readsome(fd, input->bytes.data() + at.end, static_cast<int>(input->bytes.size() - at.end));
    if (n > 0) {
        at.end += static_cast<unsigned>(n);
        commit(at);
    }
    return n;
}

[[noreturn]] void fail(const char* message)
{
    Error("%s", message);
    std::exit(1);
}

// Until count bytes (at most kMessageSize) have arrived: 1, or the result
// of the read that came short (0 at end of file, -1 on an error).
int fill(int fd, std::size_t count)
{
    Cursor at = cursor();
    if (at.size() == 0) {
        at.start = at.end = 0;
        commit(at);
    }
    else if (at.start + count > input->bytes.size()) {
        // Fewer than count bytes are held and they begin past kMessageSize,
        // so they are copied to the front without overwriting themselves:
        // until the cursor moves, they stand where it says.
        std::memcpy(input->bytes.data(), input->bytes.data() + at.start, at.size());
        at.end = at.size();
        at.start = 0;
        commit(at);
    }
    while (at.size() < count) {
        if (const int n = read_more(fd, at); n <= 0)
            return n;
    }
    return 1;
}

// Marks the count bytes at the cursor as a request under way.
void begin(std::size_t count)
{
    Cursor at = cursor();
    at.begun = count;
    commit(at);
}

// Moves the next count bytes, which have arrived, into the request: the
// request is no longer under way, it is taken.
void take(PeerRequest& request, std::size_t count)
{
    Cursor at = cursor();
    std::memcpy(request.bytes().data(), input->bytes.data() + at.start, count);
    at.start += count;
    at.begun = 0;
    commit(at);
}

// A forked copy ended with a request under way: what is left of it is
// passed over unread, so that no byte of it is ever taken for a request.
void skip_abandoned(int fd)
{
    Cursor at = cursor();
    if (!at.told) {
        Error(msg::request_abandoned);
        at.told = 1;
        commit(at);
    }
    while (at.begun > at.size()) {
        at.begun -= at.size();
        at.start = at.end = 0;
        commit(at);
        if (read_more(fd, at) <= 0)
            fail(msg::trouble_reading);
    }
    at.start += at.begun;
    at.begun = 0;
    at.told = 0;
    commit(at);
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

// Reads the next request into request, in host order. Ends the process when
// the client has gone (status 0) or the request cannot be read whole (1).
void read_request(int fd, PeerRequest& request, const CodeTable& table)
{
    if (cursor().begun != 0)
        skip_abandoned(fd);
    const int got = fill(fd, kHeaderSize);
    const Cursor at = cursor();
    if (got == 0 && at.size() == 0) {
        Verbose(msg::nothing_there, fd);
        close(fd);
        std::exit(0);
    }
    if (got <= 0)
        fail(msg::trouble_reading);

    std::uint16_t header_length = 0;
    std::memcpy(&header_length, input->bytes.data() + at.start, sizeof header_length);
    const std::size_t length = swaprequest ? swaps(header_length) : header_length;
    const std::size_t whole = std::max(length, kHeaderSize);
    begin(whole);
    // The length field reaches 65535 but the buffer holds kMessageSize: a
    // longer request is refused before any of its body is read.
    if (length > kMessageSize)
        fail(msg::trouble_reading);
    if (fill(fd, whole) <= 0)
        fail(msg::trouble_reading);
    take(request, whole);
    end_request(request, whole, whole);
    if (swaprequest)
        SwapRequest(request, table);
}

// Whether the next request has arrived whole, so that serving it takes no
// read of the connection.
bool whole_request_waiting()
{
    const Cursor at = cursor();
    if (at.begun != 0 || at.size() < kHeaderSize)
        return false;
    std::uint16_t header_length = 0;
    std::memcpy(&header_length, input->bytes.data() + at.start, sizeof header_length);
    const std::size_t length = std::max<std::size_t>(swaprequest ? swaps(header_length) : header_length, kHeaderSize);
    return length <= kMessageSize && at.size() >= length;
}

// Converts the reply and writes it, or keeps it when hold says more is
// coming.
bool send_reply(int fd, PeerReply& reply, const CodeTable& table, bool hold)
{
    const std::size_t length = reply.length();
    if (length > kMessageSize)
        return false;
    if (swaprequest) {
        // A reply that cannot be converted ends the process: what is kept
        // goes out before.
        const std::uint8_t code = reply.code();
        if ((code >= table.size() || table[code].name.empty()) && !outbox.flush(fd))
            return false;
        SwapReply(reply, table);
    }
    const auto bytes = std::span<const std::uint8_t>(reply.bytes()).first(length);
    if (hold && outbox.hold(bytes))
        return true;
    return outbox.send(fd, bytes);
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

bool WriteReply(int fd, PeerReply& reply, const CodeTable& table)
{
    return send_reply(fd, reply, table, false);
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
    map_input();
    const int got = fill(fd, kConnectionSize);
    // A client that resets or times out before its first byte has closed
    // without sending anything, as much as one that shut down in order: a
    // daemon must go back to waiting rather than end for it.
    if (cursor().size() == 0 && (got == 0 || (got < 0 && (errno == ECONNRESET || errno == ETIMEDOUT)))) {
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
        if (!outbox.empty() && AnswerBefore(fd, request, table) && !outbox.flush(fd))
            fail(msg::write_failure);
        ProcessRequest(fd, request, reply, table);
        if (!send_reply(fd, reply, table, whole_request_waiting()))
            fail(msg::write_failure);
        read_request(fd, request, table);
    }
}
