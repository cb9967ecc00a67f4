#include "sources/rows.hpp"

#include "messages.hpp"
#include "sources/keysyms.hpp"
#include "sources/source.hpp"
#include "sources/tokens.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The letters of each modifier bit; the first is the one a dump writes.
constexpr struct {
    std::uint8_t bit;
    const char* letters;
} modifier_letters[] = {
    {0x01, "S"}, {0x02, "L"}, {0x04, "C"}, {0x08, "1M"},
    {0x10, "2"}, {0x20, "3"}, {0x40, "4"}, {0x80, "5"},
};

std::string modifier_cell(std::uint8_t bits)
{
    if (bits == 0)
        return ".";
    std::string cell;
    for (const auto& m : modifier_letters)
        if (bits & m.bit)
            cell += m.letters[0];
    return cell;
}

}  // namespace

std::uint8_t modifier_bits(std::string_view token)
{
    std::uint8_t bits = 0;
    for (char c : token)
        for (const auto& m : modifier_letters)
            if (c != '\0' && std::strchr(m.letters, c))
                bits |= m.bit;
    return bits;
}

// Rows of long names that would not fit a line lose their padding and row
// comment; where even that is too long, the longest names give way to the
// hexadecimal value, never longer than ten characters.
std::string keymap_row_text(std::span<const Keysym> keys, unsigned row)
{
    std::string text;
    text.reserve(17 * keys.size() + 16);
    for (Keysym k : keys)
        text += keysym_cell(k);
    char end[32];
    std::snprintf(end, sizeof end, msg::dump_row_end, row);
    text += end;
    if (text.size() <= max_dump_line + 1)
        return text;  // the one line fits as it is
    text = fitted_text(text);
    if (text.size() <= max_dump_line + 1)
        return text;

    std::vector<std::string> tokens;
    for (auto t : kbd::split_tokens(text, keys.size()))
        tokens.emplace_back(t);
    const auto joined = [&] {
        std::string line;
        for (const auto& t : tokens)
            line += (line.empty() ? "" : " ") + t;
        return line;
    };
    for (std::string line = joined(); line.size() > max_dump_line; line = joined()) {
        const auto longest = std::max_element(
            tokens.begin(), tokens.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", keys[static_cast<std::size_t>(longest - tokens.begin())]);
        if (*longest == hex)
            break;  // a row of more cells than a keymap may have
        *longest = hex;
    }
    return joined() + '\n';
}

// Keys of many modifiers can make a row longer than -m reads; such a row
// is written without its padding and comment.
std::string modmap_row_text(std::span<const std::uint8_t, 16> modifiers, unsigned first)
{
    // Each of the 256 cells is made once for the process.
    static const auto& cells = *new std::array<std::string, 256>([] {
        std::array<std::string, 256> made;
        char cell[32];
        for (unsigned bits = 0; bits < 256; ++bits) {
            std::snprintf(cell, sizeof cell, msg::modmap_dump_cell,
                          modifier_cell(static_cast<std::uint8_t>(bits)).c_str());
            made[bits] = cell;
        }
        return made;
    }());
    std::string row;
    for (std::uint8_t bits : modifiers)
        row += cells[bits];
    char end[32];
    std::snprintf(end, sizeof end, msg::modmap_dump_row_end, first, first + 15);
    return fitted_text(row + end);
}

