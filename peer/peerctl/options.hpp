// The options of peerctl's commands as people type them at sftp: letters
// after one '-', several to a word, before the operands; "--" ends them,
// and "-" alone is an operand (standard input or output).
#pragma once

#include "peerctl/commands.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace peerctl {

struct CommandOptions {
    std::string letters;  // each given letter once, in the order typed
    std::vector<std::string> operands;

    bool has(char letter) const { return letters.find(letter) != std::string::npos; }
};

// Takes the options of command from args; a letter not in known throws
// Failure naming it.
CommandOptions parse_options(Words args, std::string_view known, std::string_view command);

// words as the command words[0] takes them: each option letter a word of
// its own ("-p"), "--" gone, and an operand that begins with '-' (but "-")
// written as "./-name", so that no command mistakes it for an option.
// Letters the command does not take throw Failure; the words of a command
// that takes none of its own (run's program and arguments) stay as they are.
std::vector<std::string> with_options_split(Words words);

}  // namespace peerctl
