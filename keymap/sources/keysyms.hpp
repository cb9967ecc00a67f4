// Keysym names both ways, as every source text and dump writes them.
#pragma once

#include "database/database.hpp"

#include <string>

enum class KeysymScan {
    ok,
    unknown_name,  // no keysym of that name
    bad_hex,       // "0x" not followed by a 32-bit hexadecimal number
};

// What a hexadecimal token may carry after its digits.
enum class HexTail {
    ignored,  // as scanf's %x ignores it
    refused,  // the whole token must be the number
};

// One keysym token of a source text: "0x" and hexadecimal digits,
// "NoSymbol", or a keysym name. out is 0 unless the result is ok.
KeysymScan scan_keysym_token(const std::string& token, HexTail tail, Keysym& out);

// A keymap row's token: one that gives no keysym (an unknown name, "0x"
// without digits, a number beyond 32 bits) is 0, after a warning that
// names it.
Keysym read_keysym_token(const std::string& token);

// The keysym's name, or null when it has none. The string stays valid for
// the rest of the process.
const char* keysym_name(Keysym keysym);

// One dump cell: the name, "NoSymbol" or "0x" and hexadecimal digits,
// padded to 17 characters (a longer name gets one blank after it). The
// string stays valid until the next call.
const std::string& keysym_cell(Keysym keysym);
