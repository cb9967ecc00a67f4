#include "peerctl/words.hpp"

#include "peerctl/messages.hpp"
#include "peerctl/session.hpp"

namespace peerctl {

std::vector<std::string> split_words(std::string_view line)
{
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos)
        throw Failure(msg::nul_in_line());
    std::vector<std::string> words;
    std::size_t at = 0;
    const auto blank = [&] { return line[at] == ' ' || line[at] == '\t'; };
    for (;;) {
        while (at < line.size() && blank())
            ++at;
        if (at == line.size() || line[at] == '#')
            return words;
        std::string word;
        while (at < line.size() && !blank()) {
            const char c = line[at++];
            if (c == '\'') {
                const std::size_t close = line.find('\'', at);
                if (close == std::string_view::npos)
                    throw Failure(msg::unclosed_quote());
                word.append(line.substr(at, close - at));
                at = close + 1;
            }
            else if (c == '"') {
                for (;;) {
                    if (at == line.size())
                        throw Failure(msg::unclosed_quote());
                    const char d = line[at++];
                    if (d == '"')
                        break;
                    if (d == '\\' && at < line.size() && (line[at] == '"' || line[at] == '\\'))
                        word += line[at++];
                    else
                        word += d;
                }
            }
            else if (c == '\\' && at < line.size())
                word += line[at++];
            else
                word += c;
        }
        words.push_back(std::move(word));
    }
}

}  // namespace peerctl
