// Any bytes as what a peer answers. The first byte picks the byte order and
// whether the reply is taken as the answer to a request of its own code;
// the rest is one reply, which every decoder of the client library takes
// apart, and then a stream of replies, which a connection, the pipelined
// reads and a listing read from a socket pair. Whatever the bytes, a
// decoder returns what the reply carries or refuses it (ProtocolError, or
// out_of_range for a reply too short for its words); a stream ends with
// such a refusal or at its end, never by waiting out its time.
#include "listing.hpp"
#include "pipeline.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace peerclient;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_replies: %s\n", what);
        std::abort();
    }
}

// Runs decode, which may refuse the reply; anything else escapes.
void refusable(const std::function<void()>& decode)
{
    try {
        decode();
    }
    catch (const ProtocolError&) {
    }
    catch (const std::out_of_range&) {
    }
}

void every_decoder(const Reply& r)
{
    refusable([&] { r.connection(); });
    refusable([&] { r.status(); });
    refusable([&] {
        const DataReply d = r.read();
        check(d.result < 0 ? d.data.empty() : d.data.size() == static_cast<std::size_t>(d.result),
              "read data of another size than its result");
    });
    refusable([&] { r.readlink(); });
    refusable([&] {
        const DataReply d = r.readdir();
        check(d.data.find('\0') == std::string::npos, "a name with a NUL in it");
        readdir_failed(d);
    });
    refusable([&] { r.getcwd(); });
    refusable([&] {
        const EnvReply e = r.getenv();
        std::size_t bytes = 0;
        for (const std::string& s : e.strings)
            bytes += s.size() + 1;
        check(bytes == static_cast<std::size_t>(e.size), "environment strings of another size than said");
    });
    refusable([&] { r.gettimeofday(); });
    refusable([&] { r.id(); });
    refusable([&] { check(r.name().size() <= 64, "a name longer than its field"); });
    refusable([&] { r.stat(); });
    refusable([&] { r.statvfs(); });
    refusable([&] {
        const HostEntry h = r.host();
        for (const std::string& a : h.addresses)
            check(a.size() == static_cast<std::size_t>(h.address_length), "an address of another length");
    });
    refusable([&] { r.service(); });
    refusable([&] { r.user(); });
    refusable([&] { r.waitpid(); });
}

// A connection whose peer has sent bytes (as much as the socket takes) and
// closed its sending side.
struct Stream {
    int peer = -1;
    std::optional<Connection> client;
    Stream(ByteOrder order, const std::uint8_t* data, std::size_t size)
    {
        int ends[2];
        check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "socketpair");
        peer = ends[1];
        client.emplace(ends[0], order, std::chrono::seconds(10));
        // What does not fit the socket is left out.
        [[maybe_unused]] const ssize_t sent = send(peer, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        shutdown(peer, SHUT_WR);
    }
    ~Stream() { close(peer); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
};

// Takes the stream apart with work until it ends or is refused.
void stream(ByteOrder order, const std::uint8_t* data, std::size_t size,
            const std::function<void(Connection&)>& work)
{
    Stream s(order, data, size);
    try {
        work(*s.client);
    }
    catch (const ConnectionClosed&) {
    }
    catch (const ProtocolError&) {
    }
    catch (const std::out_of_range&) {
    }
    catch (const ReadFailed&) {
    }
    catch (const ListingTooLong&) {
    }
    catch (const TimedOut&) {
        check(false, "a stream that has ended was waited for");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t pick = data[0];
    const ByteOrder order = (pick & 1) != 0 ? ByteOrder::big : ByteOrder::little;
    const std::vector<std::uint8_t> bytes(data + 1, data + size);
    const std::optional<std::uint8_t> request =
        (pick & 2) != 0 && bytes.size() > 2 ? std::optional<std::uint8_t>(bytes[2]) : std::nullopt;
    every_decoder(Reply(order, bytes, request));

    stream(order, bytes.data(), bytes.size(), [](Connection& c) {
        for (;;)
            every_decoder(c.receive());
    });
    stream(order, bytes.data(), bytes.size(), [](Connection& c) {
        read_to_end(c, 3, [](std::span<const std::uint8_t>) {}, 2, 16);
    });
    stream(order, bytes.data(), bytes.size(), [](Connection& c) { read_directory(c, 1, {64, 4096}); });
    return 0;
}
