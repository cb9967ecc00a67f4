// Keysym names both ways, as every source text and dump writes them.
#pragma once

#include "database.hpp"

#include <string>

// One keysym token of a source text: "0x" and hexadecimal digits,
// "NoSymbol", or a keysym name. A token that gives no keysym (an unknown
// name, "0x" without digits, a number beyond 32 bits) is 0, after a
// warning that names it.
Keysym read_keysym_token(const std::string& token);

// The keysym's name, or null when it has none. The string stays valid for
// the rest of the process.
const char* keysym_name(Keysym keysym);
