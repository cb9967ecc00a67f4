// Tokens of the source texts: splitting a line the way a run of "%s"
// conversions would, and reading number tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kbd {

// Longest keysym, modifier or number token a source line may carry.
inline constexpr std::size_t max_token_length = 49;

// At most max_tokens whitespace-separated tokens of line; further ones
// are not seen. An empty result is a line with no token at all.
std::vector<std::string_view> split_tokens(std::string_view line, std::size_t max_tokens);

// The hexadecimal digits at the start of text, as value. Returns where
// the digits end, or null when there is no digit or the value needs more
// than 32 bits.
const char* scan_hex(const char* text, std::uint32_t& value);

// A number token: hexadecimal after "0x", decimal otherwise; the whole
// token must be the number and fit 32 bits. False when it does not scan.
bool scan_number_token(const std::string& token, std::uint32_t& out);
// A signed decimal 32-bit number, the whole token.
bool scan_decimal_token(const std::string& token, int& out);

}  // namespace kbd
