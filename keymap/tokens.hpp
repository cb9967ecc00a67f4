// Tokens of the source texts: splitting a line the way a run of "%s"
// conversions would, and reading keysym and number tokens.
#pragma once

#include "database.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kbd {

// Longest keysym, modifier or number token a source line may carry.
inline constexpr std::size_t max_token_length = 49;

// At most max_tokens whitespace-separated tokens of line; further ones
// are not seen. An empty result is a line with no token at all.
std::vector<std::string_view> split_tokens(std::string_view line, std::size_t max_tokens);

enum class KeysymScan {
    ok,
    unknown_name,  // stored as NoSymbol, with a warning
    bad_hex,       // "0x" not followed by a 32-bit hexadecimal number
};
// "0x" and hexadecimal digits, "NoSymbol", or a keysym name.
KeysymScan scan_keysym_token(const std::string& token, Keysym& out);

// A number token: hexadecimal after "0x", decimal otherwise; the whole
// token must be the number and fit 32 bits. False when it does not scan.
bool scan_number_token(const std::string& token, std::uint32_t& out);
// A signed decimal 32-bit number, the whole token.
bool scan_decimal_token(const std::string& token, int& out);

// One dump cell: "NoSymbol" or the name padded to 17 characters, or the
// value as "0x" and hexadecimal digits padded the same way.
std::string keysym_cell(Keysym k);

}  // namespace kbd
