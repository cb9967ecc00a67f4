// The signal state a program executed by the peer starts with.
//
// The peer ignores SIGPIPE (a vanished reader is a failed write, not its
// death) and catches SIGCHLD; dispositions that are ignored survive exec, and
// so does the signal mask. A program the peer starts — the remote shell, the
// host-based client, a program a request runs — must not inherit either.
#pragma once

// Call in a child between fork and exec (async-signal-safe): SIGPIPE and
// SIGCHLD back to their defaults, no signal blocked.
void RestoreChildSignals();

// SIGPIPE ignored: a write to a pipe or socket whose reader has gone fails
// with EPIPE instead of ending the peer.
void IgnoreBrokenPipes();
