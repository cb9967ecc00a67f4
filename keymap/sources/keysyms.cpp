#include "sources/keysyms.hpp"

#include "messages.hpp"
#include "sources/tokens.hpp"

#include <X11/Xlib.h>
#include <cstdio>
#include <unordered_map>

KeysymScan scan_keysym_token(const std::string& token, HexTail tail, Keysym& out)
{
    out = 0;
    if (token.starts_with("0x")) {
        std::uint32_t value = 0;
        const char* end = kbd::scan_hex(token.c_str() + 2, value);
        if (!end || (tail == HexTail::refused && *end != '\0'))
            return KeysymScan::bad_hex;
        out = value;
        return KeysymScan::ok;
    }
    if (token == "NoSymbol")
        return KeysymScan::ok;
    out = static_cast<Keysym>(XStringToKeysym(token.c_str()));
    return out == 0 ? KeysymScan::unknown_name : KeysymScan::ok;
}

Keysym read_keysym_token(const std::string& token)
{
    Keysym value = 0;
    if (scan_keysym_token(token, HexTail::ignored, value) != KeysymScan::ok)
        std::printf(msg::might_not_be_correct, token.c_str());
    return value;
}

const char* keysym_name(Keysym keysym)
{
    // The library hands out some names in storage of its own that nobody
    // frees; holding each for the process keeps a dump from asking twice.
    static auto& names = *new std::unordered_map<Keysym, const char*>;
    auto it = names.find(keysym);
    if (it == names.end())
        it = names.emplace(keysym, XKeysymToString(keysym)).first;
    return it->second;
}

const std::string& keysym_cell(Keysym keysym)
{
    // A dump of thousands of keymaps writes the same few hundred keysyms
    // millions of times: the cell of each named keysym is made once. An
    // unnamed one is made each time, so that no file of odd values can
    // fill the memory with cells.
    static auto& cells = *new std::unordered_map<Keysym, std::string>;
    static auto& unnamed = *new std::string;
    if (auto it = cells.find(keysym); it != cells.end())
        return it->second;
    const char* name = keysym == 0 ? "NoSymbol" : keysym_name(keysym);
    if (!name) {
        char cell[32];
        std::snprintf(cell, sizeof cell, msg::dump_unnamed, keysym);
        return unnamed = cell;
    }
    std::string named(name);
    if (named.size() < 16)
        named.append(16 - named.size(), ' ');
    return cells.emplace(keysym, named + ' ').first->second;
}
