// A connection served by a child process of its own and watched from the
// process that accepted it: when the connection ends, however it ends, the
// watcher learns how, for its limits and its log.
#pragma once

#include "launcher/listener.hpp"
#include "protocol/tally.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>

using WatchClock = std::chrono::steady_clock;

// The other end of a connection, as the log and the limits name it.
struct ClientAddress {
    std::string host;  // numeric
    int port = 0;
};
ClientAddress DescribeAddress(const sockaddr_storage& address);

enum class ConnectionEnd { closed, broken, exited, executed, limit };
const char* EndText(ConnectionEnd end);

struct Watched {
    pid_t pid = -1;
    // The read end of a pipe whose write end only the connection's serving
    // processes hold, close-on-exec: its end of file comes when the last of
    // them has ended or executed a program, and so no longer serves it.
    int watch = -1;
    ConnectionTally* tally = nullptr;
    ClientAddress client;
    WatchClock::time_point start;
    bool timed_out = false;  // closed for want of its opening message

    // The opening message has been taken.
    bool opened() const;
    // When the connection is to be closed for want of its opening message,
    // within a limit of seconds (0: none); nothing when it is not.
    std::optional<WatchClock::time_point> deadline(int seconds) const;
};

// Serves record's connection in a child of its own, logging it; the
// connection is closed here either way. close_in_child: descriptors of this process the
// child has no business with. Null, with a message, when it cannot start.
std::optional<Watched> StartWatched(std::unique_ptr<PeerConnection> record, const ClientAddress& client,
                                    std::span<const int> close_in_child);

struct WatchedEnd {
    ConnectionEnd how = ConnectionEnd::closed;
    int status = 0;         // the child's wait status
    bool unopened = false;  // closed by the client before its opening message
    std::uint32_t served = 0, refused = 0;
    double seconds = 0;
};

// Once watch has reached its end of file: collects the child, says how the
// connection ended, and logs it.
WatchedEnd FinishWatched(Watched& watched);

// Ends the connection, with a line naming its address, when its deadline
// for the opening message has passed.
void CloseIfOverdue(Watched& watched, int seconds, WatchClock::time_point now);

// Until the connection has ended, with the time limit for its opening
// message (0: none).
WatchedEnd WatchToTheEnd(Watched& watched, int seconds);
