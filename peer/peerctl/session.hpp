// One connection to the peer as peerctl uses it: every request goes out
// through call(), which refuses what the peer could not take, checks that
// the reply answers it and, with -v, shows both on standard error.
#pragma once

#include "connection.hpp"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace peerctl {

// A command could not do its work; the text says why.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a wire error number means here: the text of this host's error that
// the peer sends as that number, or the number itself when none does.
std::string wire_error_text(std::int32_t wire);

// value as "0x" and lower-case hex digits.
std::string hex(std::uint32_t value);

class Session {
public:
    Session(peerclient::Connection& peer, bool verbose, bool stdin_busy);

    peerclient::ByteOrder order() const { return peer_.order(); }
    peerclient::Connection& connection() { return peer_; }
    bool verbose() const { return verbose_; }
    // Standard input carries the script, so no command may read it.
    bool stdin_busy() const { return stdin_busy_; }
    // False once the connection failed: nothing more is sent.
    bool usable() const { return usable_; }
    // True once the peer let a wait run out: it is not waited for again.
    bool stalled() const { return stalled_; }
    // How long run and put -p wait for a program to end.
    std::chrono::milliseconds wait_limit() const { return wait_limit_; }
    void set_wait_limit(std::chrono::milliseconds limit) { wait_limit_ = limit; }

    // The connection request; checks the answer's magic, version and cookie.
    void open();
    // args, shown with -v, are the request's arguments as a person reads
    // them: "path", "fd 5, 1024 bytes".
    peerclient::Reply call(const peerclient::Message& request, const std::string& args = {});
    // Runs work, which talks to the peer directly. Whatever it throws
    // leaves the session unusable: replies may still be on their way.
    template <typename Work>
    auto direct(Work work)
    {
        try {
            return work();
        }
        catch (const peerclient::TimedOut&) {
            usable_ = false;
            stalled_ = true;
            throw;
        }
        catch (...) {
            usable_ = false;
            throw;
        }
    }
    // A failure that carries the peer's error for what.
    [[noreturn]] static void fail(const std::string& what, std::int32_t wire_errno);
    // The same for a status or statistics reply, whose 22 is the peer's
    // EOVERFLOW: a figure of the host's that does not fit its 32-bit word.
    [[noreturn]] static void fail_record(const std::string& what, std::int32_t wire_errno);
    // With -v: a line on standard error.
    void trace(const std::string& line) const;

private:
    peerclient::Connection& peer_;
    bool verbose_;
    bool stdin_busy_;
    bool usable_ = true;
    bool stalled_ = false;
    std::chrono::milliseconds wait_limit_ = std::chrono::hours(24);
};

}  // namespace peerctl
