/*
 * Reads command options the way sftp takes them. parse_options walks the leading words, collecting
 * known letters until the first operand or "--". with_options_split looks up each command's
 * letters in a table and rewrites the line into one word per letter followed by operands that
 * cannot pass for options.
 */
#include "peerctl/options.hpp"

#include "peerctl/messages.hpp"

#include <algorithm>

namespace peerctl {
namespace {

struct Letters {
    std::string_view command, letters;
};

// The letters each command takes; a command not listed here passes its
// words through untouched.
constexpr Letters kLetters[] = {
    {"ls", "1alnStrh"},     {"get", "p"},    {"put", "p"},       {"ln", "s"},    {"stat", ""},    {"lstat", ""},
    {"cd", ""},      {"pwd", ""},     {"mkdir", ""},      {"rmdir", ""},  {"rm", ""},      {"rename", ""},
    {"chmod", ""},   {"readlink", ""}, {"df", "hi"},        {"env", ""},    {"hostname", ""}, {"help", ""},
    {"?", ""},       {"quit", ""},    {"exit", ""},       {"bye", ""},    {"lcd", ""},     {"lpwd", ""},
    {"lmkdir", ""},
};

}  // namespace

CommandOptions parse_options(Words args, std::string_view known, std::string_view command)
{
    CommandOptions options;
    std::size_t at = 0;
    for (; at < args.size(); ++at) {
        const std::string& word = args[at];
        if (word == "--") {
            ++at;
            break;
        }
        // A word that is "-" or does not start with '-' ends the options. For "-la - x" the
        // letters are "la" and the operands are "-" and "x".
        if (word.size() < 2 || word[0] != '-')
            break;
        for (const char letter : std::string_view(word).substr(1)) {
            if (known.find(letter) == std::string_view::npos)
                throw Failure(msg::unknown_command_option(letter, std::string(command)));
            // A repeated letter is kept once, so "-ll" yields "l".
            if (!options.has(letter))
                options.letters += letter;
        }
    }
    // at counts the option words consumed, including a "--", so the operands are the rest.
    options.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
    return options;
}

std::vector<std::string> with_options_split(Words words)
{
    // words[0] is read unchecked, so words must not be empty.
    const auto entry = std::find_if(std::begin(kLetters), std::end(kLetters),
                                    [&](const Letters& l) { return l.command == words[0]; });
    if (entry == std::end(kLetters))
        return {words.begin(), words.end()};
    const CommandOptions options = parse_options(words.subspan(1), entry->letters, words[0]);
    std::vector<std::string> out{words[0]};
    for (const char letter : options.letters)
        out.push_back(std::string("-") + letter);
    for (const std::string& operand : options.operands)
        out.push_back(operand.size() > 1 && operand[0] == '-' ? "./" + operand : operand);
    return out;
}

}  // namespace peerctl
