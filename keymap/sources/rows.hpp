// The rows of keymap and modmap dumps, and the modifier letters both ways.
// kbdimport writes its source through the same functions, so an imported
// layout is byte for byte what -d and -M print once it is compiled.
#pragma once

#include "database/database.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// A keymap row with its newline, as -s reads it back from one line.
std::string keymap_row_text(std::span<const Keysym> keys, unsigned row);

// The modmap row of the 16 keycodes from first, with its newline, as -m
// reads it back from one line.
std::string modmap_row_text(std::span<const std::uint8_t, 16> modifiers, unsigned first);

// The modifier bits of one modmap token: any character that is not a
// modifier letter adds nothing, so "." is none.
std::uint8_t modifier_bits(std::string_view token);
