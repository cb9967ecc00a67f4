// A daemon that keeps listening (-k): every connection is served by a child
// of its own, within limits that no client can exhaust the daemon past.
#pragma once

// Serves the connections of listener, which listens already, forever.
[[noreturn]] void KeepListening(int listener);
