#include "launcher/watch.hpp"

#include "launcher/launchmessages.hpp"
#include "protocol/diagnostics.hpp"
#include "protocol/message.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

ClientAddress DescribeAddress(const sockaddr_storage& address)
{
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
        port = ntohs(in.sin_port);
    }
    else if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
        port = ntohs(in6.sin6_port);
    }
    return {host, port};
}

const char* EndText(ConnectionEnd end)
{
    switch (end) {
    case ConnectionEnd::closed:
        return msg::end_closed;
    case ConnectionEnd::broken:
        return msg::end_broken;
    case ConnectionEnd::exited:
        return msg::end_exit;
    case ConnectionEnd::executed:
        return msg::end_exec;
    case ConnectionEnd::limit:
        return msg::end_limit;
    }
    return msg::end_broken;
}

bool Watched::opened() const
{
    return tally->served.load(std::memory_order_acquire) + tally->refused.load(std::memory_order_acquire) > 0;
}

namespace {

void release(int watch, ConnectionTally* tally)
{
    if (watch >= 0)
        close(watch);
    if (tally != nullptr)
        munmap(tally, sizeof *tally);
}

[[noreturn]] void serve_child(std::unique_ptr<PeerConnection> record, ConnectionTally* tally,
                              std::span<const int> close_in_child)
{
    if (record->listener >= 0)
        close(record->listener);
    for (const int fd : close_in_child)
        close(fd);
    connectionTally = tally;
    // The end of this process is the end of the connection: nothing it
    // holds needs taking down, and every page a teardown of the daemon's
    // heap and libraries would touch is a copy made for nothing.
    on_exit([](int status, void*) { _exit(status); }, nullptr);
    HandleConnection(std::move(record));
    // Back here only when the client closed before its opening message.
    tally->closed_unopened.store(true);
    std::exit(0);
}

ConnectionEnd how_it_ended(bool timed_out, int status, std::uint8_t last)
{
    if (timed_out)
        return ConnectionEnd::limit;
    if (!WIFEXITED(status))
        return ConnectionEnd::broken;
    if (last == REQ__EXIT)
        return ConnectionEnd::exited;
    if (WEXITSTATUS(status) != 0)
        return ConnectionEnd::broken;
    // The serving process ends by itself once the program it started runs.
    if (last == REQ_EXECVE || last == REQ_EXECVP)
        return ConnectionEnd::executed;
    return ConnectionEnd::closed;
}

}  // namespace

std::optional<Watched> StartWatched(std::unique_ptr<PeerConnection> record, const ClientAddress& client,
                                    std::span<const int> close_in_child)
{
    const int socket = record->socket;
    void* shared = mmap(nullptr, sizeof(ConnectionTally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    int ends[2] = {-1, -1};
    if (shared == MAP_FAILED || pipe2(ends, O_CLOEXEC) != 0) {
        std::perror(msg::watch_failed);
        if (shared != MAP_FAILED)
            munmap(shared, sizeof(ConnectionTally));
        close(socket);
        return std::nullopt;
    }
    auto* tally = new (shared) ConnectionTally;
    Error(msg::connection_accepted, client.host.c_str(), client.port);
    // Nothing is buffered: the daemon's one line on standard output was
    // flushed when written, and a flush here would write to pages the child
    // shares.
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        serve_child(std::move(record), tally, close_in_child);
    }
    close(ends[1]);
    close(socket);
    if (pid < 0) {
        std::perror(msg::fork_failed);
        release(ends[0], tally);
        return std::nullopt;
    }
    Watched watched;
    watched.pid = pid;
    watched.watch = ends[0];
    watched.tally = tally;
    watched.client = client;
    watched.start = WatchClock::now();
    return watched;
}

WatchedEnd FinishWatched(Watched& watched)
{
    WatchedEnd end;
    // No serving process is left: the child has ended or is ending.
    while (waitpid(watched.pid, &end.status, 0) < 0 && errno == EINTR) {
    }
    end.seconds = std::chrono::duration<double>(WatchClock::now() - watched.start).count();
    const std::uint8_t last = watched.tally->last_code.load();
    end.served = watched.tally->served.load();
    end.refused = watched.tally->refused.load();
    end.unopened = watched.tally->closed_unopened.load();
    release(watched.watch, watched.tally);
    watched.watch = -1;
    watched.tally = nullptr;
    end.how = how_it_ended(watched.timed_out, end.status, last);
    Error(msg::connection_ended, watched.client.host.c_str(), watched.client.port, end.seconds, end.served,
          end.refused, EndText(end.how));
    return end;
}

std::optional<WatchClock::time_point> Watched::deadline(int seconds) const
{
    if (seconds <= 0 || timed_out || opened())
        return std::nullopt;
    return start + std::chrono::seconds(seconds);
}

void CloseIfOverdue(Watched& watched, int seconds, WatchClock::time_point now)
{
    const std::optional<WatchClock::time_point> deadline = watched.deadline(seconds);
    if (!deadline || now < *deadline)
        return;
    Error(msg::opening_timed_out, watched.client.host.c_str(), seconds);
    watched.timed_out = true;
    kill(watched.pid, SIGKILL);
}

WatchedEnd WatchToTheEnd(Watched& watched, int seconds)
{
    pollfd ready{watched.watch, POLLIN, 0};
    for (;;) {
        int wait = -1;
        if (const std::optional<WatchClock::time_point> deadline = watched.deadline(seconds)) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - WatchClock::now()).count();
            wait = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        if (poll(&ready, 1, wait) > 0) {
            char byte;
            if (read(watched.watch, &byte, 1) == 0)
                return FinishWatched(watched);
        }
        CloseIfOverdue(watched, seconds, WatchClock::now());
    }
}
