// A stand-in for the peer that clients are tried against: it answers the
// connection request properly, and every other request with whatever its
// responder says, in this host's byte order. The responder can cut a reply,
// drip it, and after it close, hang, flood or drip for ever, as a broken or
// hostile peer would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace peertest {

struct Answer {
    enum class Then { next, close, hang, flood, drip };
    std::string reply;  // sent as it is, whatever its length field says
    Then then = Then::next;
    // With a drip: the reply goes one byte at a time, and with Then::drip
    // bytes go on after it, at this pace.
    std::chrono::milliseconds pace{0};
};

// The answer to one request: its bytes in this host's order.
using Responder = std::function<Answer(const std::string& request)>;

class HostilePeer {
public:
    explicit HostilePeer(Responder responder);
    // Ends whatever the stand-in is doing and closes its connection.
    ~HostilePeer();
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    std::string port() const { return std::to_string(port_); }
    // Whether a request of code has come, waiting up to limit for it.
    bool saw(std::uint8_t code, std::chrono::milliseconds limit);

private:
    void serve();
    bool idle(std::chrono::milliseconds pace);
    void after(int fd, const Answer& answer);

    Responder responder_;
    int listener_ = -1;
    int connection_ = -1;
    std::uint16_t port_ = 0;
    bool stopping_ = false;
    std::set<std::uint8_t> seen_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

// A reply in this host's order: the length (or the one given), the code,
// then words and bytes.
std::string host_reply(std::uint8_t code, std::initializer_list<std::int32_t> words, const std::string& data = {},
                       int length = -1);

}  // namespace peertest
