/*
 * Decides, one UTF-8 character at a time, which bytes of a name show as they are and which become
 * backslash escapes. shown applies that only when standard output is a terminal, and it checks the
 * terminal once per run.
 */
#include "peerctl/names.hpp"

#include <cstdint>
#include <unistd.h>

namespace peerctl {
namespace {

// The length of the printable UTF-8 character at the start of text; 0 when
// it starts with a control, a stray or overlong byte, a surrogate or a C1
// control (which some terminals act on).
std::size_t printable_at(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    // Printable ASCII, from space to '~', is always a single byte.
    if (lead >= 0x20 && lead < 0x7f)
        return 1;
    std::size_t size = 0;
    std::uint32_t code = 0;
    // 0xc0 and 0xc1 could only begin overlong forms, so two-byte leads start at 0xc2. Leads above
    // 0xf4 would encode past U+10FFFF.
    if (lead >= 0xc2 && lead <= 0xdf) {
        size = 2;
        code = lead & 0x1fu;
    }
    else if (lead >= 0xe0 && lead <= 0xef) {
        size = 3;
        code = lead & 0x0fu;
    }
    else if (lead >= 0xf0 && lead <= 0xf4) {
        size = 4;
        code = lead & 0x07u;
    }
    if (size == 0 || text.size() < size)
        return 0;
    for (std::size_t i = 1; i < size; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i) & 0x3fu);
    }
    // The smallest code point each length may carry. The two-byte floor of 0xa0 also rejects the
    // C1 controls: bytes c2 85 decode to 0x85, which is below 0xa0, so the result is 0.
    const std::uint32_t least[] = {0, 0, 0xa0, 0x800, 0x10000};
    if (code < least[size] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return size;
}

}  // namespace

std::string escaped(std::string_view text)
{
    static constexpr char kLetters[] = "abtnvfr";  // \a (7) to \r (13)
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t size = printable_at(text);
        const auto c = static_cast<unsigned char>(text[0]);
        // A backslash is printable, yet it is escaped so that it cannot be taken for the start of
        // an escape.
        if (size != 0 && c != '\\') {
            out.append(text.substr(0, size));
            text.remove_prefix(size);
            continue;
        }
        out += '\\';
        if (c == '\\')
            out += '\\';
        else if (c >= 7 && c <= 13)
            out += kLetters[c - 7];
        else {
            // Three octal digits of the byte. For 0xff these are 3, 7 and 7, giving \377.
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        }
        text.remove_prefix(1);
    }
    return out;
}

std::string shown(std::string_view text)
{
    // static: isatty is asked once, and the answer holds for the rest of the run.
    static const bool terminal = isatty(STDOUT_FILENO) != 0;
    return terminal ? escaped(text) : std::string(text);
}

}  // namespace peerctl
