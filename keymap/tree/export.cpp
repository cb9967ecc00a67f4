// kbdtree export: every record of a database in the source text kbdtool
// compiles, and the runs that make the database again. Whatever no source
// can carry, and any order no series of runs gives, is refused before a
// file is written: the tree is the whole database or nothing.
#include "commands/commands.hpp"
#include "commands/texts.hpp"
#include "database/database.hpp"
#include "sources/source.hpp"
#include "tree/manifest.hpp"
#include "tree/messages.hpp"
#include "tree/tree.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

enum class Kind { keymap, modmap, details, text };

struct Item {
    Kind kind;
    std::size_t index;  // the record in its table; a keymap's is its name record
    std::string path;
    std::string text;  // a name list or the what strings, made while planning
};

struct PlannedRun {
    char option;
    std::vector<Item> items;
};

// Where the blocks of a database lie in a file kbdtool wrote: the tables
// and the what strings each once, in this order around the keymaps.
enum Rank { names_rank, modmaps_rank, keymaps_rank, whats_rank, details_rank };

Rank rank_of(int kid)
{
    switch (kid) {
    case KID_KEYDEVICE_NAMES: return names_rank;
    case KID_MODMAPS: return modmaps_rank;
    case KID_WHAT_STRINGS: return whats_rank;
    case KID_DETAILS: return details_rank;
    default: return keymaps_rank;
    }
}

// Every line short enough to reach read_a_line whole.
bool lines_fit(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        if (end > max_dump_line)
            return false;
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return true;
}

// What one "%s" of a source line reads back whole.
bool one_word(const std::string& s)
{
    return !s.empty() && std::none_of(s.begin(), s.end(), [](char c) {
        return std::isspace(static_cast<unsigned char>(c)) || c == ';';
    });
}

std::string format(const char* fmt, auto... args)
{
    std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, fmt, args...)), '\0');
    std::snprintf(text.data(), text.size() + 1, fmt, args...);
    return text;
}

bool write_file(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    bool ok = fd >= 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    const int saved = errno;
    if (fd >= 0 && close(fd) != 0 && ok)
        return false;
    errno = saved;
    return ok;
}

class Exporter {
public:
    explicit Exporter(const char* database) : db_(database) {}
    bool plan();
    bool write(const std::string& directory);

private:
    bool refuse(const char* why, auto... args)
    {
        std::printf(treemsg::refused, db_);
        if constexpr (sizeof...(args) == 0)
            std::fputs(why, stdout);
        else
            std::printf(why, args...);
        return false;
    }
    bool layout();
    bool names();
    bool keymaps_and_names();
    bool modmaps();
    bool details();
    bool whats();
    bool text_of(const Item& item, std::string& text);

    const char* db_;
    std::vector<PlannedRun> runs_;
    std::vector<int> keymap_kids_;  // in directory order
};

bool Exporter::plan()
{
    if (read_header(db_) != HEADER_LOADED)
        return false;
    const struct {
        int (*read)();
        int kid;
    } tables[] = {{read_kd_name_table, KID_KEYDEVICE_NAMES},
                  {read_modmap_table, KID_MODMAPS},
                  {read_details_name_table, KID_DETAILS}};
    for (const auto& t : tables)
        if (t.read() != 1 && QZKlookup_kd_id(t.kid))
            return false;  // the reader said why
    // The small tables come first, so that the build rewrites the bulk of
    // the database once, in its last runs.
    return layout() && names() && modmaps() && details() && whats() && keymaps_and_names();
}

// Blocks back to back from the directory on, in the order a rewrite
// writes them, with the tables laid out as it lays them out: only then is
// the rebuilt file this one.
bool Exporter::layout()
{
    struct stat st;
    if (fstat(fileno(keysym_file), &st) != 0) {
        std::printf(treemsg::not_loaded, db_);
        return false;
    }
    std::int64_t at = 24 + std::int64_t{12} * static_cast<std::int64_t>(keytable_header.size());
    int last_rank = names_rank - 1;
    std::unordered_set<int> kids;
    for (const auto& e : keytable_header) {
        const Rank rank = rank_of(e.kid);
        if (e.offset != at || rank < last_rank || (rank == last_rank && rank != keymaps_rank))
            return refuse(treemsg::block_misplaced, e.kid);
        if (!kids.insert(e.kid).second)
            return refuse(treemsg::kid_twice, e.kid);
        if (rank == keymaps_rank) {
            if (e.kid == -1)
                return refuse(treemsg::keymap_kid_minus_one);
            keymap_kids_.push_back(e.kid);
        }
        last_rank = rank;
        at += e.size;
    }
    if (at != st.st_size)
        return refuse(treemsg::block_misplaced, keytable_header.empty() ? 0 : keytable_header.back().kid);
    const struct {
        int kid;
        bool as_written;
        const char* what;
    } tables[] = {{KID_KEYDEVICE_NAMES, kd_names_block_as_written, "key device name table"},
                  {KID_MODMAPS, modmap_block_as_written, "modmap table"},
                  {KID_DETAILS, details_block_as_written, "enhancement data table"}};
    for (const auto& t : tables)
        if (QZKlookup_kd_id(t.kid) && !t.as_written)
            return refuse(treemsg::table_layout, t.what);
    return true;
}

bool Exporter::names()
{
    std::unordered_set<std::string> seen;
    for (const auto& r : keydevice_name_table) {
        if (!seen.insert(r.name).second)
            return refuse(treemsg::named_twice, "key device", r.name.c_str());
        for (const std::string* word : {&r.name, &r.modmap_name})
            if (!one_word(*word))
                return refuse(treemsg::bad_token, "key device", r.name.c_str(), word->c_str());
        if (check_kd_stats(r))
            return refuse(treemsg::kd_limits, r.name.c_str());
    }
    return true;
}

// A keymap's source carries its block and the first name record of its
// kid; every other name record goes in a name list. kbdtool -s stages its
// keymaps before the blocks it had and appends their records to the name
// table, -n appends records: the runs follow the name table, each -s run
// the keymaps that lie next to each other in the directory, and the runs'
// keymaps, the last run's first, must then give the directory's order.
bool Exporter::keymaps_and_names()
{
    std::unordered_map<int, std::size_t> place;  // kid -> place among the keymaps
    for (std::size_t i = 0; i < keymap_kids_.size(); ++i)
        place.emplace(keymap_kids_[i], i);
    std::vector<bool> carried(keymap_kids_.size());
    FileNames files;
    int name_lists = 0;
    std::size_t last = 0;
    const std::size_t first_run = runs_.size();
    for (std::size_t i = 0; i < keydevice_name_table.size(); ++i) {
        const KeyDeviceNameEntry& r = keydevice_name_table[i];
        const auto p = place.find(r.kid);
        if (p != place.end() && !carried[p->second]) {
            carried[p->second] = true;
            const std::int64_t size = std::int64_t{4} * r.columns *
                                      (std::int64_t{r.max_keycode} - r.min_keycode + 1);
            const int stored = QZKlookup_kd_id(r.kid)->size;
            if (size != stored)
                return refuse(treemsg::keymap_size, r.kid, stored, r.name.c_str(), r.min_keycode,
                              r.max_keycode, r.columns);
            if (!lines_fit(keymap_text(r, {}, 0, true)))
                return refuse(treemsg::too_long, "key device", r.name.c_str());
            if (runs_.size() == first_run || runs_.back().option != 's' || p->second != last + 1)
                runs_.push_back({'s', {}});
            runs_.back().items.push_back({Kind::keymap, i, "keymaps/" + files.take(r.name), {}});
            last = p->second;
            continue;
        }
        const std::string line = format("%s %d %s %d %d %d\n", r.name.c_str(), r.kid, r.modmap_name.c_str(),
                                        r.min_keycode, r.max_keycode, r.columns);
        if (!lines_fit(line))
            return refuse(treemsg::too_long, "key device", r.name.c_str());
        if (runs_.size() == first_run || runs_.back().option != 'n') {
            ++name_lists;
            const std::string path = name_lists == 1 ? "names" : "names-" + std::to_string(name_lists);
            runs_.push_back({'n', {{Kind::text, 0, path, {}}}});
        }
        runs_.back().items.back().text += line;
    }
    for (std::size_t i = 0; i < carried.size(); ++i)
        if (!carried[i])
            return refuse(treemsg::keymap_unnamed, keymap_kids_[i]);
    std::size_t next = 0;
    for (auto run = runs_.rbegin(); run != runs_.rend() - static_cast<std::ptrdiff_t>(first_run); ++run) {
        if (run->option != 's')
            continue;
        for (const auto& item : run->items) {
            const KeyDeviceNameEntry& r = keydevice_name_table[item.index];
            if (place.at(r.kid) != next++)
                return refuse(treemsg::order, r.name.c_str());
        }
    }
    return true;
}

bool Exporter::modmaps()
{
    if (modmap_table.empty())
        return true;
    std::unordered_set<std::string> seen;
    FileNames files;
    PlannedRun run{'m', {}};
    for (std::size_t i = 0; i < modmap_table.size(); ++i) {
        const std::string& name = modmap_table[i].name;
        if (!seen.insert(name).second)
            return refuse(treemsg::named_twice, "modmap", name.c_str());
        if (!one_word(name))
            return refuse(treemsg::bad_token, "modmap", name.c_str(), name.c_str());
        if (!lines_fit(modmap_text(modmap_table[i])))
            return refuse(treemsg::too_long, "modmap", name.c_str());
        run.items.push_back({Kind::modmap, i, "modmaps/" + files.take(name), {}});
    }
    // The maps are read from the file as they are first looked at: one
    // that came short must stop the export, not be written as all zero.
    if (!modmap_maps_read())
        return false;
    runs_.push_back(std::move(run));
    return true;
}

bool Exporter::details()
{
    if (details_name_table.empty())
        return true;
    std::unordered_set<std::string> seen;
    FileNames files;
    PlannedRun run{'e', {}};
    for (std::size_t i = 0; i < details_name_table.size(); ++i) {
        const DetailsEntry& d = details_name_table[i];
        const char* name = d.name.c_str();
        if (!seen.insert(d.name).second)
            return refuse(treemsg::named_twice, "enhancement data", name);
        for (const std::string* word : {&d.name, &d.keyboard_name})
            if (!one_word(*word))
                return refuse(treemsg::bad_token, "enhancement data", name, word->c_str());
        // A source sets no entry past a map's count: each must be empty.
        const auto past = [](const auto& map, int count, auto empty) {
            return std::any_of(map.begin() + count, map.end(), [&](const auto& v) { return !empty(v); });
        };
        const auto zero = [](auto v) { return v == 0; };
        const auto no_toggle = [](const ToggleKeyEntry& t) {
            return t.keysym == 0 && t.value1 == 0 && t.value2 == 0 && t.value3 == 0;
        };
        const struct {
            const char* label;
            int count;
        } counts[] = {{"No. of LEDs", d.num_leds},
                      {"No. of Toggle Keys", d.num_toggle_keys},
                      {"No. of Nonrepeat Keys", d.num_nonrepeat_keys},
                      {"No. of Numericpad Keys", d.num_numericpad_keys}};
        for (const auto& c : counts)
            if (c.count < 0 || c.count > 256)
                return refuse(treemsg::count_range, name, c.label, c.count);
        if (past(d.led_map, d.num_leds, zero))
            return refuse(treemsg::beyond_count, name, "LED map");
        if (past(d.toggle_map, d.num_toggle_keys, no_toggle))
            return refuse(treemsg::beyond_count, name, "toggle keymap");
        if (past(d.nonrepeat_map, d.num_nonrepeat_keys, zero))
            return refuse(treemsg::beyond_count, name, "nonrepeat keymap");
        if (past(d.numeric_map, d.num_numericpad_keys, zero))
            return refuse(treemsg::beyond_count, name, "numeric keymap");
        if (!lines_fit(details_text(d)))
            return refuse(treemsg::too_long, "enhancement data", name);
        run.items.push_back({Kind::details, i, "enhancements/" + files.take(d.name), {}});
    }
    runs_.push_back(std::move(run));
    return true;
}

// -W puts "@(#)" before each line it reads, with the line's newline, or
// none when a ";" ended the line: the text is cut at each "@(#)", and
// every piece must be such a line.
bool Exporter::whats()
{
    if (!QZKlookup_kd_id(KID_WHAT_STRINGS))
        return true;
    const auto block = read_keymap(KID_WHAT_STRINGS);
    if (!block)
        return refuse(treemsg::what_unterminated);
    const auto nul = std::find(block->begin(), block->end(), std::uint8_t{0});
    if (nul == block->end() || nul + 1 != block->end())
        return refuse(treemsg::what_unterminated);
    const std::string text(block->begin(), nul);
    constexpr std::string_view marker = "@(#)";
    if (!text.starts_with(marker))
        return refuse(treemsg::what_text, std::size_t{0});
    std::string source;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t next = std::min(text.find(marker, at + marker.size()), text.size());
        std::string_view line = std::string_view(text).substr(at + marker.size(), next - at - marker.size());
        const bool ended = line.ends_with('\n');
        if (ended)
            line.remove_suffix(1);
        const std::string source_line = std::string(line) + (ended ? "\n" : ";\n");
        if (line.empty() || line[0] == ' ' || line.find_first_of("\n;") != std::string_view::npos ||
            !lines_fit(source_line))
            return refuse(treemsg::what_text, at);
        source += source_line;
        at = next;
    }
    runs_.push_back({'W', {{Kind::text, 0, "what", std::move(source)}}});
    return true;
}

// False when a keymap's block cannot be read (the file changed under us).
bool Exporter::text_of(const Item& item, std::string& text)
{
    switch (item.kind) {
    case Kind::keymap: {
        const KeyDeviceNameEntry& r = keydevice_name_table[item.index];
        const auto block = read_keymap(r.kid);
        if (!block) {
            std::printf(treemsg::not_loaded, db_);
            return false;
        }
        text = keymap_text(r, *block, static_cast<unsigned>(r.min_keycode), true);
        return true;
    }
    case Kind::modmap: text = modmap_text(modmap_table[item.index]); return true;
    case Kind::details: text = details_text(details_name_table[item.index]); return true;
    case Kind::text: text = item.text; return true;
    }
    return false;
}

// Written into a new directory, or an empty one (dot files such as .git
// aside); on any failure every file and directory made is taken away.
bool Exporter::write(const std::string& directory)
{
    std::vector<std::string> made_dirs, made_files;
    bool ok = true;
    const auto fail = [&](const std::string& path) {
        std::printf(treemsg::cant_write, path.c_str(), std::strerror(errno));
        ok = false;
    };
    const auto make_dir = [&](const std::string& path) {
        if (mkdir(path.c_str(), 0777) == 0)
            made_dirs.push_back(path);
        else
            fail(path);
    };
    if (mkdir(directory.c_str(), 0777) == 0) {
        made_dirs.push_back(directory);
    } else if (DIR* d = errno == EEXIST ? opendir(directory.c_str()) : nullptr) {
        for (const dirent* e; ok && (e = readdir(d));)
            if (e->d_name[0] != '.') {
                std::printf(treemsg::directory_used, directory.c_str());
                ok = false;
            }
        closedir(d);
    } else {
        fail(directory);
    }

    std::vector<Run> manifest;
    for (const auto& run : runs_) {
        manifest.push_back({run.option, {}});
        for (const auto& item : run.items) {
            if (!ok)
                break;
            const std::string path = directory + '/' + item.path;
            const std::size_t slash = item.path.find('/');
            if (slash != std::string::npos &&
                std::find(made_dirs.begin(), made_dirs.end(), directory + '/' + item.path.substr(0, slash)) ==
                    made_dirs.end())
                make_dir(directory + '/' + item.path.substr(0, slash));
            std::string text;
            if (ok && !text_of(item, text))
                ok = false;
            else if (ok && write_file(path, text))
                made_files.push_back(path);
            else if (ok)
                fail(path);
            manifest.back().files.push_back(item.path);
        }
    }
    if (ok) {
        const std::string path = directory + '/' + manifest_name;
        if (write_file(path, manifest_text(manifest)))
            return true;
        fail(path);
    }
    for (const auto& f : made_files)
        unlink(f.c_str());
    for (auto d = made_dirs.rbegin(); d != made_dirs.rend(); ++d)
        rmdir(d->c_str());
    return false;
}

}  // namespace

int export_tree(const char* database, const char* directory)
{
    Exporter e(database);
    return e.plan() && e.write(directory) ? 1 : 0;
}
