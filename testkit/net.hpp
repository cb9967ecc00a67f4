// Loopback sockets for the tests and benchmarks that play a server.
#pragma once

#include <cstdint>

namespace testkit {

// A listening TCP socket on 127.0.0.1, on a port the system chooses, which
// is stored in port; -1 (and nothing open) when any step fails.
int listen_loopback(std::uint16_t& port);

}  // namespace testkit
