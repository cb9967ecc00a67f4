// Names and other text from the peer as peerctl prints them. On a terminal
// a control character in a name would act instead of showing, and a
// newline would make one name look like two: there they show escaped, as
// ls -b shows them. Into a file or a pipe the bytes go as they are.
#pragma once

#include <string>
#include <string_view>

namespace peerctl {

// C escapes for the usual controls (\n, \t, ...), \\ for a backslash, \ooo
// for any other byte that is not part of a printable UTF-8 character.
std::string escaped(std::string_view text);

// text escaped when standard output is a terminal, else as it is.
std::string shown(std::string_view text);

}  // namespace peerctl
