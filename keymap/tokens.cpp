/*
 * Splits source lines into blank-separated tokens, reads keysym and number tokens that must be
 * plain digits from end to end, and formats one keysym as a fixed-width dump cell. Tokens starting
 * with "0x" go through scan_digits in base 16 in both scan_keysym_token and scan_number_token. Any
 * other number token goes to scan_decimal_token, which strips one leading sign and then uses the
 * same digit check.
 */
#include "tokens.hpp"

#include "keysyms.hpp"

#include <X11/Xlib.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace kbd {

// The views point into line, so line must outlive the result. Once max_tokens tokens are taken the
// loop stops, and the rest of the line is never examined.
std::vector<std::string_view> split_tokens(std::string_view line, std::size_t max_tokens)
{
    std::vector<std::string_view> tokens;
    // The cast to unsigned char keeps std::isspace defined for bytes above 127 where char is
    // signed.
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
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

// strtoull accepts blanks, signs and its own "0x"; a token must be digits only.
bool scan_digits(const char* digits, int base, std::uint64_t limit, std::uint64_t& out)
{
    // An empty digit string fails, so a bare "0x", "-" or "+" is never read as zero.
    if (*digits == '\0')
        return false;
    for (const char* p = digits; *p; ++p)
        if (base == 16 ? !std::isxdigit(static_cast<unsigned char>(*p))
                       : !std::isdigit(static_cast<unsigned char>(*p)))
            return false;
    // errno is cleared first so that an ERANGE seen afterwards can only come from this strtoull
    // call.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(digits, &end, base);
    // For example, "4294967296" after "0x" has passed the digit check but is rejected because it
    // exceeds the UINT32_MAX limit.
    if (errno == ERANGE || *end != '\0' || v > limit)
        return false;
    out = v;
    return true;
}

// rfind from position 0 is a prefix test. Only a lowercase "0x" counts, so "0X1" is looked up as a
// keysym name instead.
bool starts_hex(const std::string& token) { return token.rfind("0x", 0) == 0; }

}  // namespace

KeysymScan scan_keysym_token(const std::string& token, Keysym& out)
{
    // out is cleared first, so every failing path leaves 0 in it.
    out = 0;
    if (starts_hex(token)) {
        std::uint64_t v = 0;
        if (!scan_digits(token.c_str() + 2, 16, UINT32_MAX, v))
            return KeysymScan::bad_hex;
        out = static_cast<Keysym>(v);
        return KeysymScan::ok;
    }
    if (token == "NoSymbol")
        return KeysymScan::ok;
    // XStringToKeysym gives 0 for a name it does not know, and that 0 is what marks unknown_name.
    // A name that really maps to 0 is reported the same way.
    out = static_cast<Keysym>(XStringToKeysym(token.c_str()));
    return out == 0 ? KeysymScan::unknown_name : KeysymScan::ok;
}

bool scan_number_token(const std::string& token, std::uint32_t& out)
{
    if (starts_hex(token)) {
        std::uint64_t v = 0;
        if (!scan_digits(token.c_str() + 2, 16, UINT32_MAX, v))
            return false;
        out = static_cast<std::uint32_t>(v);
        return true;
    }
    // A token that is not hex may carry a sign. For example, "-1" passes the decimal scan and is
    // stored as 0xFFFFFFFF by the cast below.
    int v = 0;
    if (!scan_decimal_token(token, v))
        return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool scan_decimal_token(const std::string& token, int& out)
{
    const bool negative = !token.empty() && token[0] == '-';
    const std::size_t skip = !token.empty() && (token[0] == '-' || token[0] == '+') ? 1 : 0;
    std::uint64_t v = 0;
    // A negative limit one above INT_MAX lets "-2147483648" through, while "+2147483648" and
    // "2147483648" are refused.
    const std::uint64_t limit = negative ? std::uint64_t{INT_MAX} + 1 : INT_MAX;
    if (!scan_digits(token.c_str() + skip, 10, limit, v))
        return false;
    // The negation is done in 64 bits, so negating 2147483648 cannot overflow before the
    // conversion to int.
    out = negative ? static_cast<int>(-static_cast<std::int64_t>(v)) : static_cast<int>(v);
    return true;
}

std::string keysym_cell(Keysym k)
{
    if (k == 0)
        return "NoSymbol         ";
    if (const char* name = keysym_name(k)) {
        // Names are padded to 16 characters and then given one space, so every cell is at least 17
        // wide. Longer names keep their full length plus the space.
        std::string cell(name);  // "%-16s "
        if (cell.size() < 16)
            cell.append(16 - cell.size(), ' ');
        return cell + ' ';
    }
    char cell[32];
    // "0x", a left-justified 14-digit field and one space also make 17 characters.
    std::snprintf(cell, sizeof cell, "0x%-14x ", k);
    return cell;
}

}  // namespace kbd
