// kbdimport's view of a compiled XKB keymap: the keysym table and the
// modifier map a core-protocol client of an X server would see, cut to the
// keycodes a database keymap can hold.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace xkbcore {

struct Names {  // as setxkbmap takes them; empty fields get the defaults below
    std::string rules, model, layout, variant, options;
};

inline constexpr const char* default_rules = "evdev";
inline constexpr const char* default_model = "pc105";
inline constexpr const char* default_layout = "us";

inline constexpr int first_keycode = 8;    // the lowest keycode X delivers
inline constexpr int last_keycode = 255;   // the highest a database keymap holds
inline constexpr int max_columns = 8;

struct CoreMap {
    int columns = 0;                          // after the cap and the trim
    std::vector<std::vector<std::uint32_t>> rows;  // keycodes first..last, `columns` each
    std::array<std::uint8_t, 256> modmap{};   // X modifier bits per keycode
    int keys_above = 0;          // keys above last_keycode with keysyms or modifiers
    int keysyms_cut = 0;         // keysyms whose column lies beyond max_columns
    int multi_keysym_levels = 0; // levels giving several keysyms at once (no core form)
};

// Compiles the keymap the names select. On failure returns false with the
// library's own diagnostics in `diagnostics`, one per line.
bool compile(const Names& names, CoreMap& out, std::string& diagnostics);

// The same from a keymap in the XKB text format (includes resolve in the
// system's XKB data).
bool compile_text(const std::string& keymap_text, CoreMap& out, std::string& diagnostics);

// The names completed with the defaults, as used by compile.
Names with_defaults(Names names);

// The library compiles an unknown model or option silently to nothing,
// and reports unknown rules no better than an unknown layout. Returns the
// first name the XKB data lacks, as "rules \"x\"", "model \"y\" of rules
// \"z\"" or "option ...", or "" when all are there (or the rules come
// without the list of their models and options).
std::string unknown_name(const Names& names);

}  // namespace xkbcore
