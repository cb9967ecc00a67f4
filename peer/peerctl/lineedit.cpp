/*
 * Wraps an editline editor and its history for reading terminal lines, and adds Tab completion of
 * command names and paths. The constructor stores the State pointer as the editor's client data,
 * which is how the completion callback reaches the session. complete works out whether the cursor
 * is on the command word or on an operand, and which operand it is. From that it lists names on
 * this side or on the peer. read returns each line and enters every non-blank one into the
 * history.
 */
#include "peerctl/lineedit.hpp"

#include "peerctl/commands.hpp"
#include "peerctl/messages.hpp"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <histedit.h>
#include <sys/stat.h>
#include <vector>

namespace peerctl {

// Kept behind a unique_ptr so the address handed to the editor as client data stays fixed for the
// editor's whole life.
struct LineEditor::State {
    Session& peer;
    EditLine* editor = nullptr;
    History* history = nullptr;
};

namespace {

// The history keeps at most this many entries, and H_SETUNIQUE skips a line identical to the
// previous one.
constexpr int kHistorySize = 500;

// The commands whose operands name paths on this side; put's first one
// does too, get's second one.
bool names_local_path(const std::string& command, std::size_t operand)
{
    if (command == "lcd" || command == "lls" || command == "lmkdir" || command.starts_with('!'))
        return true;
    if (command == "put")
        return operand == 0;
    if (command == "get")
        return operand == 1;
    return false;
}

// A directory that cannot be opened gives no names, so completion then finds no match. The "." and
// ".." entries are included here and filtered out by complete.
std::vector<std::string> local_names(const std::string& directory)
{
    std::vector<std::string> names;
    DIR* stream = opendir(directory.c_str());
    if (stream == nullptr)
        return names;
    while (const dirent* entry = readdir(stream))
        names.emplace_back(entry->d_name);
    closedir(stream);
    return names;
}

// stat follows symbolic links, so a link to a directory counts as a directory.
bool local_directory(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A name as split_words reads it back: blanks, quotes and backslashes
// escaped.
std::string as_word(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\'' || c == '"' || c == '\\' || c == '#')
            out += '\\';
        out += c;
    }
    return out;
}

// Needs at least one word, which complete guarantees by returning early on no matches. For
// example, {"lcd", "lls"} gives "l".
std::string common_prefix(const std::vector<std::string>& words)
{
    std::string prefix = words.front();
    for (const std::string& word : words) {
        const auto differ = std::mismatch(prefix.begin(), prefix.end(), word.begin(), word.end());
        prefix.erase(differ.first, prefix.end());
    }
    return prefix;
}

// Completes the word before the cursor: a command name first, then paths,
// this side's or the peer's by the command and the operand's place.
unsigned char complete(EditLine* editor, int)
{
    // This is the State pointer the constructor stored with EL_CLIENTDATA.
    void* data = nullptr;
    el_get(editor, EL_CLIENTDATA, &data);
    auto& state = *static_cast<LineEditor::State*>(data);
    const LineInfo* line = el_line(editor);
    const std::string before(line->buffer, line->cursor);
    // start is the index just after the last blank before the cursor. For "get ab", start is 4 and
    // word is "ab".
    const std::size_t start = before.find_last_of(" \t") == std::string::npos ? 0 : before.find_last_of(" \t") + 1;
    const std::string word = before.substr(start);
    const std::size_t first = before.find_first_not_of(" \t");
    // True when nothing but blanks precedes the cursor, or when the current word is the first one.
    const bool naming_command = first == std::string::npos || first >= start;

    std::vector<std::string> candidates;
    std::string directory, part = word;
    bool local = true;
    try {
        if (naming_command) {
            for (const Command& c : commands()) {
                if (c.run != nullptr)
                    candidates.emplace_back(c.name);
            }
        }
        else {
            const std::string command = before.substr(first, before.find_first_of(" \t", first) - first);
            // The operand's place, options not counted.
            std::size_t operand = 0;
            // Counts the words between the command and the current word that do not begin with
            // '-'. For "get -r a b" with the cursor on b, "-r" is skipped and "a" is counted, so
            // operand is 1, which is a local path for get.
            for (std::size_t at = before.find_first_of(" \t", first); at < start;) {
                const std::size_t begin = before.find_first_not_of(" \t", at);
                if (begin >= start)
                    break;
                if (before[begin] != '-')
                    ++operand;
                at = before.find_first_of(" \t", begin);
            }
            local = names_local_path(command, operand);
            // "dir/fi" is split into directory "dir/", which is listed, and part "fi", which is
            // matched.
            const std::size_t slash = word.rfind('/');
            if (slash != std::string::npos) {
                directory = word.substr(0, slash + 1);
                part = word.substr(slash + 1);
            }
            const std::string listed = directory.empty() ? "." : directory;
            candidates = local ? local_names(listed) : remote_names(state.peer, listed);
        }
    }
    catch (const std::exception&) {
        return CC_ERROR;
    }
    std::vector<std::string> matches;
    for (const std::string& name : candidates) {
        // Hidden names and the two links only when asked for with a dot.
        const bool hidden = name.starts_with('.') && !part.starts_with('.');
        if (name.starts_with(part) && !hidden && !(name == "." || name == ".."))
            matches.push_back(name);
    }
    if (matches.empty())
        return CC_ERROR;
    // Local names arrive unsorted, so sorting here orders both the common prefix and the listing.
    std::sort(matches.begin(), matches.end());
    const std::string common = common_prefix(matches);
    // Only the part of the common prefix beyond what was typed is inserted. With part "do" and
    // matches "docs" and "download", insert is empty, so the listing is shown instead.
    std::string insert = as_word(common.substr(part.size()));
    // With a single match, a directory gets "/" so the next Tab continues inside it, and anything
    // else gets a blank to end the word.
    if (matches.size() == 1) {
        bool is_directory = false;
        if (!naming_command) {
            const std::string path = directory + matches[0];
            if (local)
                is_directory = local_directory(path);
            else {
                try {
                    const peerclient::StatReply s =
                        state.peer.call(peerclient::req::stat(state.peer.order(), path), path).stat();
                    // A stat the peer reports as failed counts as not a directory.
                    is_directory = s.result == 0 && S_ISDIR(s.mode);
                }
                catch (const std::exception&) {
                    return CC_ERROR;
                }
            }
        }
        insert += is_directory ? "/" : " ";
    }
    if (!insert.empty()) {
        el_insertstr(editor, insert.c_str());
        return CC_REFRESH;
    }
    // Nothing to add: show what there is to choose from.
    std::string listing = "\n";
    for (const std::string& name : matches)
        listing += name + "  ";
    listing += "\n";
    std::fputs(listing.c_str(), stdout);
    std::fflush(stdout);
    return CC_REDISPLAY;
}

const char* prompt(EditLine*)
{
    return msg::prompt;
}

}  // namespace

LineEditor::LineEditor(Session& peer) : state_(std::make_unique<State>(State{peer}))
{
    state_->editor = el_init("peerctl", stdin, stdout, stderr);
    state_->history = history_init();
    // A throwing constructor runs no destructor, so whichever of the two was created is freed
    // here.
    if (state_->editor == nullptr || state_->history == nullptr) {
        if (state_->editor != nullptr)
            el_end(state_->editor);
        if (state_->history != nullptr)
            history_end(state_->history);
        throw Failure(msg::no_line_editor());
    }
    HistEvent event{};
    history(state_->history, &event, H_SETSIZE, kHistorySize);
    history(state_->history, &event, H_SETUNIQUE, 1);
    EditLine* e = state_->editor;
    // Must be set before the Tab binding can invoke complete.
    el_set(e, EL_CLIENTDATA, state_.get());
    el_set(e, EL_EDITOR, "emacs");
    el_set(e, EL_PROMPT, prompt);
    el_set(e, EL_HIST, history, state_->history);
    // Lets editline handle signals so the terminal is restored when one arrives during editing.
    el_set(e, EL_SIGNAL, 1);
    // The wide form: the narrow one copies the two names and never frees them.
    el_wset(e, EL_ADDFN, L"peerctl-complete", L"complete a command name or a path", complete);
    el_set(e, EL_BIND, "^I", "peerctl-complete", nullptr);
    // The user's own bindings (~/.editrc) come last, to win.
    el_source(e, nullptr);
}

LineEditor::~LineEditor()
{
    el_end(state_->editor);
    history_end(state_->history);
}

std::optional<std::string> LineEditor::read()
{
    int count = 0;
    // A null result or a zero count means end of input, for example Ctrl-D on an empty line.
    const char* got = el_gets(state_->editor, &count);
    if (got == nullptr || count <= 0)
        return std::nullopt;
    std::string line(got, static_cast<std::size_t>(count));
    if (line.find_first_not_of(" \t\n") != std::string::npos) {
        HistEvent event{};
        // The line is entered into the history as el_gets returned it, newline included.
        history(state_->history, &event, H_ENTER, got);
    }
    // The last line of input may have no newline.
    if (line.ends_with('\n'))
        line.pop_back();
    return line;
}

}  // namespace peerctl
