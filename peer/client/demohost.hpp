// What the demo client does with the host through the peer: reads the
// environment, and runs a program and waits for its exit status.
#pragma once

#include "connection.hpp"

#include <string>
#include <vector>

namespace peerclient {

// Prints how large the host's environment is and the strings that begin
// with prefix.
void show_environment(Connection& peer, const std::string& prefix);

// Starts argv[0] with argv as the peer's child, waits for it and prints its
// exit status. Returns false when it could not be started or waited for.
bool run_program(Connection& peer, const std::vector<std::string>& argv);

}  // namespace peerclient
