// A peer started by the host's own listener: by inetd, or by systemd with
// the connection (Accept=yes) or with the listening socket.
#pragma once

#include <optional>

// The listening socket systemd passed (LISTEN_PID, LISTEN_FDS), made
// close-on-exec; nothing when none was passed. Anything but one listening
// TCP socket ends the process with a message and status 1.
std::optional<int> ActivatedListener();

// -i: serves the TCP connection on standard input as a -d daemon serves its
// one connection, and ends with the same status. Anything else on standard
// input ends the process with a message and status 1.
[[noreturn]] void ServeStandardInput();

// -d on a passed listening socket: serves the first connection that sends
// its connection request and ends with it, as on a socket of its own.
[[noreturn]] void ServeActivatedDaemon(int listener);
