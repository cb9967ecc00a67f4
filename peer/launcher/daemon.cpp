#include "launcher/daemon.hpp"

#include "launcher/cmdline.hpp"
#include "launcher/launchmessages.hpp"
#include "launcher/watch.hpp"
#include "operations/operations.hpp"
#include "protocol/diagnostics.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Long enough for a shortage of descriptors or memory to pass, short
// enough that a waiting client hardly notices.
constexpr auto kAcceptPause = 100ms;

class Daemon {
public:
    explicit Daemon(int listener) : listener_(listener) {}

    [[noreturn]] void run()
    {
        for (;;) {
            const std::vector<pollfd>& ready = wait();
            const auto now = WatchClock::now();
            end_connections(ready);
            close_unopened(now);
            if (!ready.empty() && (ready.front().revents & POLLIN) != 0)
                take_connection(now);
        }
    }

private:
    int listener_;
    std::vector<Watched> served_;
    std::vector<int> watches_;  // theirs, to be closed in the next one's child
    // Kept from one wait to the next: whatever the daemon allocates between
    // two forks is written to pages shared with the last child, and copied.
    std::vector<pollfd> ready_;
    // Limits already reported, until they are no longer reached.
    bool too_many_reported_ = false;
    std::set<std::string> too_many_from_reported_;
    bool accept_failing_ = false;
    WatchClock::time_point paused_until_{};

    // The listener first, unless accepting is paused (its pending
    // connection would wake the wait at once), then each connection's watch.
    std::vector<pollfd>& wait()
    {
        const auto now = WatchClock::now();
        std::vector<pollfd>& fds = ready_;
        fds.clear();
        fds.push_back({now < paused_until_ ? -1 : listener_, POLLIN, 0});
        auto wake = WatchClock::time_point::max();
        if (now < paused_until_)
            wake = paused_until_;
        for (const Watched& watched : served_) {
            fds.push_back({watched.watch, POLLIN, 0});
            if (const std::optional<WatchClock::time_point> deadline = watched.deadline(openingSeconds))
                wake = std::min(wake, *deadline);
        }
        int limit = -1;
        if (wake != WatchClock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
            limit = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        if (poll(fds.data(), fds.size(), limit) <= 0)
            for (pollfd& fd : fds)
                fd.revents = 0;
        return fds;
    }

    int count_from(const std::string& host) const
    {
        return static_cast<int>(std::count_if(served_.begin(), served_.end(),
                                              [&](const Watched& watched) { return watched.client.host == host; }));
    }

    void end_connections(const std::vector<pollfd>& ready)
    {
        // ready[i + 1] watches served_[i]; ended ones are taken out from the back.
        for (std::size_t i = served_.size(); i-- > 0;) {
            if (ready[i + 1].revents == 0)
                continue;
            char byte;
            if (read(served_[i].watch, &byte, 1) != 0)
                continue;
            Watched watched = served_[i];
            served_.erase(served_.begin() + static_cast<std::ptrdiff_t>(i));
            FinishWatched(watched);
            if (static_cast<int>(served_.size()) < maxConnections)
                too_many_reported_ = false;
            if (count_from(watched.client.host) < maxPerAddress)
                too_many_from_reported_.erase(watched.client.host);
        }
    }

    void close_unopened(WatchClock::time_point now)
    {
        for (Watched& watched : served_)
            CloseIfOverdue(watched, openingSeconds, now);
    }

    // A connection over a limit is closed at once; the limit is reported
    // once for this address, whoever retries.
    bool refused(int fd, const ClientAddress& client)
    {
        if (static_cast<int>(served_.size()) >= maxConnections) {
            if (!too_many_reported_)
                Error(msg::too_many, client.host.c_str(), maxConnections);
            too_many_reported_ = true;
        }
        else if (count_from(client.host) >= maxPerAddress) {
            if (too_many_from_reported_.insert(client.host).second)
                Error(msg::too_many_from, client.host.c_str(), maxPerAddress);
        }
        else {
            return false;
        }
        close(fd);
        return true;
    }

    void take_connection(WatchClock::time_point now)
    {
        auto record = std::make_unique<PeerConnection>();
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        record->socket = accept4(listener_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (record->socket < 0) {
            // A connection that went away while waiting is nothing to report.
            if (errno == ECONNABORTED || errno == EINTR || errno == EAGAIN)
                return;
            if (!accept_failing_)
                Error(msg::accept_failing, std::strerror(errno));
            accept_failing_ = true;
            paused_until_ = now + kAcceptPause;
            return;
        }
        accept_failing_ = false;
        const ClientAddress client = DescribeAddress(address);
        if (refused(record->socket, client))
            return;
        record->listener = listener_;
        if (address.ss_family == AF_INET)
            std::memcpy(&record->peer_address, &address, sizeof record->peer_address);
        watches_.clear();
        for (const Watched& watched : served_)
            watches_.push_back(watched.watch);
        if (std::optional<Watched> watched = StartWatched(std::move(record), client, watches_))
            served_.push_back(*watched);
    }
};

}  // namespace

void KeepListening(int listener)
{
    // Built once here rather than in each connection's process.
    DefaultCodeTable();
    Daemon(listener).run();
}
