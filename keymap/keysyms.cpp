#include "keysyms.hpp"

#include "messages.hpp"

#include <X11/Xlib.h>
#include <cstdio>
#include <cstdint>
#include <unordered_map>

namespace {

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The hexadecimal digits after "0x"; what follows them is ignored, as
// scanf's %x ignores it. False when there is no digit or the value needs
// more than 32 bits.
bool scan_hex(const char* text, Keysym& value)
{
    if (!is_hex_digit(*text))
        return false;
    std::uint64_t v = 0;
    for (const char* p = text; is_hex_digit(*p); ++p) {
        const char c = *p;
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        v = v << 4 | static_cast<std::uint64_t>(digit);
        if (v > 0xffffffffu)
            return false;
    }
    value = static_cast<Keysym>(v);
    return true;
}

}  // namespace

Keysym read_keysym_token(const std::string& token)
{
    Keysym value = 0;
    if (token.starts_with("0x")) {
        if (scan_hex(token.c_str() + 2, value))
            return value;
    } else if (token == "NoSymbol") {
        return 0;
    } else {
        value = static_cast<Keysym>(XStringToKeysym(token.c_str()));
        if (value != 0)
            return value;
    }
    std::printf(msg::might_not_be_correct, token.c_str());
    return 0;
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
