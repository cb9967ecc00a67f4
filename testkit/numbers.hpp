// Checked reading of decimal numbers from command lines, /proc and the
// files test helpers leave: the whole text or nothing, unlike atoi, which
// takes "12abc" as 12 and "abc" as 0.
#pragma once

#include <climits>
#include <optional>
#include <string_view>

namespace testkit {

// text as a decimal number from low to high: digits only, with a leading
// '-' where low allows it; nothing for an empty text, any other character,
// or a number outside the range.
std::optional<long> decimal(std::string_view text, long low = 0, long high = LONG_MAX);

}  // namespace testkit
