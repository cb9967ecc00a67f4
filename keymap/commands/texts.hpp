// The source text of one record exactly as its dump prints it; the
// compiling commands read each back to the same record.
#pragma once

#include "database/database.hpp"

#include <cstdint>
#include <span>
#include <string>

// A keymap: its header from record (a columns value below 1 writes one
// keysym a row), its keysyms from block as stored, rows numbered from
// first_row. The Name line carries the kid when with_kid.
std::string keymap_text(const KeyDeviceNameEntry& record, std::span<const std::uint8_t> block,
                        unsigned first_row, bool with_kid);
std::string modmap_text(const ModmapEntry& modmap);
std::string details_text(const DetailsEntry& details);
