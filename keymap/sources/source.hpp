// The line reader every source text goes through: comments, blank lines
// and the 149-character line limit are handled here once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_set>

using LineBuffer = std::array<char, 150>;

// 1 when a line was delivered into buf, 0 at end of input or when the
// stream cannot be read. Lines starting with a newline, a space or ';' are
// skipped; anything from the first ';' on is cut off. A longer line
// arrives in pieces of at most 149 characters.
int read_a_line(std::FILE* stream, LineBuffer& buf);

// After read_a_line returned 0: true, with a message naming the source,
// when that was a read error rather than the end of the text. Every
// compiling command asks, so a source it could not read whole is never
// taken for a complete one.
bool source_unreadable(std::FILE* stream, const char* source);

// After a compiling command read its source: true when the new database
// may be written. False, after the message, when the source could not be
// read whole, or after not_updated when anything in it was wrong.
bool source_accepted(std::FILE* stream, const char* source, bool errors, const char* not_updated);

// A header line scanned to fewer fields than expected (count -1: the text
// ended) reports a syntax error and sets the run's error flag; only the
// first such error of a run is reported, and none once the flag is set.
void check_error1(int count, int expected, const char* name, bool& error_flag);

// The longest line a dump writes: with its newline it arrives whole in one
// read_a_line.
inline constexpr std::size_t max_dump_line = sizeof(LineBuffer) - 2;

// Dump text as written: each line that fits max_dump_line unchanged; a
// longer one without its ";" comment and with one blank between its
// fields, which reads back the same.
std::string fitted_text(std::string_view text);

// printf into a string through fitted_text.
std::string fitted_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// printf into stdout through fitted_text.
void print_fitted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where a named block of a modmap or enhancement source goes.
enum class BlockTarget { refused, loaded, new_record };

// The checks -m and -e make on each block's name: named before in the same
// file, overwriting a loaded record (with a note), or a new record while
// fewer than the limit are staged. A refused block sets the error flag; the
// caller still reads it, for its own faults and to find the next block.
class BlockNames {
public:
    BlockNames(const char* source, std::size_t limit, const char* too_many)
        : source_(source), limit_(limit), too_many_(too_many)
    {
    }
    BlockTarget place(const std::string& name, bool loaded, std::size_t staged, bool& errors);

private:
    const char* source_;
    std::size_t limit_;
    const char* too_many_;  // message naming the source
    std::unordered_set<std::string> seen_;
};
