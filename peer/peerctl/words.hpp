// The words of one script line, split as a shell would for simple
// commands: blanks separate words; '...' keeps everything inside; "..."
// keeps everything but a backslash before " or \; a backslash elsewhere
// keeps the next character; a word starting with # begins a comment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace peerctl {

// Throws Failure on an unclosed quote or a NUL byte.
std::vector<std::string> split_words(std::string_view line);

}  // namespace peerctl
