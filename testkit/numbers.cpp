/*
 * Reads an entire text as a decimal long and gives nothing unless all of it parses within the
 * bounds.
 */
#include "testkit/numbers.hpp"

#include <charconv>
#include <system_error>

namespace testkit {

std::optional<long> decimal(std::string_view text, long low, long high)
{
    long value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // from_chars stops at the first non-digit and reports a value that overflows long as an error,
    // so "12abc" fails through end != last.
    if (first == last || error != std::errc{} || end != last || value < low || value > high)
        return std::nullopt;
    return value;
}

}  // namespace testkit
