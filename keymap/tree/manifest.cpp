/*
 * Turns the list of kbdtool runs into manifest text and back, keeps the paths a manifest names
 * inside the tree, and makes file names from record names. manifest_text writes a heading of ";"
 * lines, then "-X FILE" for each run's first file and "+ FILE" for the rest. read_manifest skips
 * blank and ";" lines and rebuilds the runs, refusing any other line shape. FileNames::take keeps
 * every name it hands out in lower case, so a later record whose name repeats or differs only in
 * case gets a "~N" suffix.
 */
#include "tree/manifest.hpp"

#include "tree/messages.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Each line begins with ";", so read_manifest passes over the heading.
constexpr char heading[] =
    "; The kbdtool runs that make this database, in order. \"-s FILE\" starts a\n"
    "; run of kbdtool -s (-n, -m, -e and -W likewise); each \"+ FILE\" after it\n"
    "; is compiled in the same run, as if the files were one. kbdtree build\n"
    "; runs them on a database it starts from nothing.\n";

constexpr std::string_view options = "snmeW";
// Long enough to tell records apart, short enough for any file system.
constexpr std::size_t max_file_name = 64;

bool safe_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_.+,=@", c) != nullptr;
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// A run {'s', {"keymaps/a", "keymaps/b"}} gives "-s keymaps/a" then "+ keymaps/b"; a run with no
// files writes no line at all.
std::string manifest_text(const std::vector<Run>& runs)
{
    std::string text = heading;
    for (const auto& run : runs)
        for (std::size_t i = 0; i < run.files.size(); ++i)
            text += (i == 0 ? std::string{'-', run.option} : std::string{'+'}) + ' ' + run.files[i] + '\n';
    return text;
}

std::optional<std::vector<Run>> read_manifest(std::string_view text, int& line, const char*& why)
{
    std::vector<Run> runs;
    line = 0;
    while (!text.empty()) {
        ++line;
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view l = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (l.empty() || l[0] == ';')
            continue;
        const bool continues = l.starts_with("+ ");
        // "-s" needs a space and at least one more character; "+ " with an empty path passes here
        // and then fails in path_within_tree.
        const bool starts = l.size() > 3 && l[0] == '-' && options.find(l[1]) != std::string_view::npos &&
                            l[2] == ' ';
        if (!continues && !starts) {
            why = treemsg::manifest_option;
            return std::nullopt;
        }
        const std::string_view path = l.substr(continues ? 2 : 3);
        if (!path_within_tree(path)) {
            why = treemsg::manifest_path;
            return std::nullopt;
        }
        if (starts)
            runs.push_back({l[1], {}});
        else if (runs.empty()) {
            why = treemsg::manifest_continues;
            return std::nullopt;
        }
        runs.back().files.emplace_back(path);
    }
    return runs;
}

// An empty part refuses a leading "/", a "//" and a trailing "/"; a part beginning with "."
// refuses ".", ".." and hidden names.
bool path_within_tree(std::string_view path)
{
    for (;;) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (part.empty() || part[0] == '.')
            return false;
        if (slash == std::string_view::npos)
            return true;
        path.remove_prefix(slash + 1);
    }
}

std::string FileNames::take(std::string_view record_name)
{
    std::string base;
    // The name is cut to 64 characters first, so two 71-character names that differ only at the
    // end both become 64 "k"s, and the second then gets "~2".
    for (char c : record_name.substr(0, max_file_name))
        base += safe_char(c) ? c : '_';
    if (base.empty() || base[0] == '.')
        base.insert(0, 1, '_');
    // "~" is never kept from a name, so a numbered name cannot be another
    // record's plain one.
    std::string name = base;
    for (int n = 2; !taken_.insert(lower(name)).second; ++n)
        name = base + '~' + std::to_string(n);
    return name;
}
