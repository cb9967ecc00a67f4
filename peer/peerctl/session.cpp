/*
 * Drives the exchange with the peer. open sends the connection request and accepts only the same
 * magic and version back with the cookie plus one. call sends each later request, traces it with
 * -v, and rejects a reply whose code differs from the request's. Both run through direct, so any
 * throw from the connection marks the session unusable. fail and fail_record turn wire error
 * numbers into Failure, with host error text taken from errnomap.
 */
#include "peerctl/session.hpp"

#include "peerctl/messages.hpp"
#include "protocol/codes.hpp"
#include "protocol/errnomap.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace peerctl {
namespace {

using namespace peerclient;

// The peer must answer with this plus one, 0x7e57c0df.
constexpr std::uint32_t kCookie = 0x7e57c0de;

std::string request_name(std::uint8_t code)
{
    // Codes without a table entry or a name show as "request 42", for example.
    if (code < kProtocolCodes.size() && !kProtocolCodes[code].name.empty())
        return std::string(kProtocolCodes[code].name);
    return "request " + std::to_string(code);
}

// The host error the peer sends as wire; 0 when there is none. Every
// number that has no counterpart goes out as 22, so 22 means EINVAL here.
int host_errno(std::int32_t wire)
{
    // Checked first: every unmatched host error goes out as 22, so a search of errnomap for 22
    // would find some arbitrary entry.
    if (wire == kWireEinval)
        return EINVAL;
    // errnomap is indexed by host errno, starting at 1 because 0 means no error. The first match
    // wins.
    for (std::size_t host = 1; host < errnomap.size(); ++host)
        if (errnomap[host] == wire)
            return static_cast<int>(host);
    return 0;
}

}  // namespace

std::string wire_error_text(std::int32_t wire)
{
    const int host = host_errno(wire);
    return host != 0 ? std::strerror(host) : msg::wire_error(wire);
}

Session::Session(Connection& peer, bool verbose, bool stdin_busy)
    : peer_(peer), verbose_(verbose), stdin_busy_(stdin_busy)
{
}

void Session::open()
{
    constexpr std::uint32_t version = kNewestVersion;
    const ConnectionReply reply = direct([&] {
        return call(req::connection(order(), version, kCookie),
                    "magic " + hex(PEER_MAGIC) + ", version " + std::to_string(version) + ", cookie " + hex(kCookie))
            .connection();
    });
    if (reply != ConnectionReply{PEER_MAGIC, version, kCookie + 1})
        throw Failure(msg::bad_handshake());
    trace("connected, magic " + hex(reply.magic) + ", protocol version " + std::to_string(version) + ", speaking " +
          order_name(order()) + "-endian");
}

Reply Session::call(const Message& request, const std::string& args)
{
    const std::string name = request_name(request.at(2));
    // Refused before anything is sent, so no partial request reaches the peer and the session
    // stays usable.
    if (request.size() > kMessageSize)
        throw Failure(msg::request_too_long(request.size(), kMessageSize));
    trace("> " + name + "(" + args + "), " + std::to_string(request.size()) + " bytes");
    Reply reply = direct([&] { return peer_.call(request); });
    if (verbose_) {
        std::string line = "< " + std::to_string(reply.bytes().size()) + " bytes";
        // Shows the signed words at offsets 4 and 8 only when they lie wholly inside the reply. A
        // 10-byte reply shows only offset 4.
        for (std::size_t at = 4; at <= 8 && at + 4 <= reply.bytes().size(); at += 4)
            line += ", word " + std::to_string(at) + " = " + std::to_string(reply.sword(at));
        trace(line);
    }
    // A reply to some other request means the stream is out of step, so nothing more may be sent.
    if (reply.code() != request[2]) {
        usable_ = false;
        throw Failure(msg::wrong_reply_code(name, reply.code()));
    }
    return reply;
}

void Session::fail(const std::string& what, std::int32_t wire_errno)
{
    throw Failure(what + ": " + wire_error_text(wire_errno));
}

void Session::fail_record(const std::string& what, std::int32_t wire_errno)
{
    // In these replies 22 is the peer's EOVERFLOW rather than EINVAL.
    if (wire_errno == kWireEinval)
        throw Failure(what + ": " + msg::too_large());
    fail(what, wire_errno);
}

std::string hex(std::uint32_t value)
{
    char text[16];
    // 16 bytes fit "0x", eight hex digits and the terminating NUL.
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

void Session::trace(const std::string& line) const
{
    if (verbose_)
        std::fprintf(stderr, "%s%s\n", msg::prefix, line.c_str());
}

}  // namespace peerctl
