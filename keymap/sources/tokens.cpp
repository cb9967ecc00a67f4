#include "sources/tokens.hpp"

#include <cctype>
#include <climits>

namespace kbd {

std::vector<std::string_view> split_tokens(std::string_view line, std::size_t max_tokens)
{
    std::vector<std::string_view> tokens;
    // The blanks of the C locale, where "%s" stops (no program here sets
    // another); tested inline, as a source of megabytes calls this per byte.
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t i = 0;
    while (tokens.size() < max_tokens) {
        while (i < line.size() && blank(line[i]))
            ++i;
        if (i == line.size())
            break;
        const std::size_t start = i;
        while (i < line.size() && !blank(line[i]))
            ++i;
        tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

namespace {

int digit_value(char c, int base)
{
    int v = 36;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (base == 16 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'))
        v = (c | 0x20) - 'a' + 10;
    return v < base ? v : -1;
}

// The digits at the start of text, up to limit. Returns where they end,
// or null when there is none or the value exceeds limit.
const char* scan_digits(const char* text, int base, std::uint64_t limit, std::uint64_t& out)
{
    if (digit_value(*text, base) < 0)
        return nullptr;
    std::uint64_t v = 0;
    const char* p = text;
    for (int d; (d = digit_value(*p, base)) >= 0; ++p) {
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (v > limit)
            return nullptr;
    }
    out = v;
    return p;
}

}  // namespace

const char* scan_hex(const char* text, std::uint32_t& value)
{
    std::uint64_t v = 0;
    const char* end = scan_digits(text, 16, UINT32_MAX, v);
    if (end)
        value = static_cast<std::uint32_t>(v);
    return end;
}

bool scan_number_token(const std::string& token, std::uint32_t& out)
{
    if (token.starts_with("0x")) {
        const char* end = scan_hex(token.c_str() + 2, out);
        return end && *end == '\0';
    }
    int v = 0;
    if (!scan_decimal_token(token, v))
        return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool scan_decimal_token(const std::string& token, int& out)
{
    const bool negative = token.starts_with('-');
    const std::size_t skip = negative || token.starts_with('+') ? 1 : 0;
    std::uint64_t v = 0;
    const std::uint64_t limit = negative ? std::uint64_t{INT_MAX} + 1 : INT_MAX;
    const char* end = scan_digits(token.c_str() + skip, 10, limit, v);
    if (!end || *end != '\0')
        return false;
    out = negative ? static_cast<int>(-static_cast<std::int64_t>(v)) : static_cast<int>(v);
    return true;
}

}  // namespace kbd
