// -s: compiles keymap source text into keymap blocks and key device name
// records.
#include "commands/commands.hpp"
#include "database/database.hpp"
#include "database/fileptr.hpp"
#include "database/rewrite.hpp"
#include "messages.hpp"
#include "sources/keysyms.hpp"
#include "sources/source.hpp"
#include "sources/tokens.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// The most keysyms a header within the key device limits can ask for:
// 248 keycodes of 8 columns.
constexpr std::int64_t max_keysyms = std::int64_t{248} * 8;
constexpr std::size_t max_row_tokens = 10;

int clamp_to_int(std::int64_t v)
{
    return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

class KeymapSource {
public:
    KeymapSource(std::FILE* in, const char* source) : in_(in), source_(source) {}

    // Reads every block of the source; false when a block could not be
    // read whole or anything in it was wrong.
    bool read_all()
    {
        while (read_a_line(in_, line_))
            if (std::strncmp(line_.data(), "Name:", 5) == 0)
                read_block();
        return !errors_;
    }

private:
    // The next line of the block; its scan count is -1 when the text ended.
    bool next_line() { return read_a_line(in_, line_) == 1; }

    template <typename... Fields>
    void header_line(const char* format, Fields*... fields)
    {
        const int n = next_line() ? std::sscanf(line_.data(), format, fields...) : -1;
        check_error1(n, 1, record_.name.c_str(), errors_);
    }

    void read_block();
    bool settle_kid(int kid, bool kid_given);
    void replace_existing(KeyDeviceNameEntry& existing, int kid);
    void drop_existing(KeyDeviceNameEntry& existing, int kid);
    void read_rows();
    const KeyDeviceNameEntry* staged_with_kid(int kid) const
    {
        const auto it = staged_kids_.find(kid);
        return it == staged_kids_.end() ? nullptr : &new_keymaps[it->second];
    }

    std::FILE* in_;
    const char* source_;
    LineBuffer line_{};
    bool errors_ = false;
    std::unordered_set<std::string> names_in_file_;
    // Where each kid staged so far lies in new_keymaps: a source of
    // thousands of keymaps is checked in one pass, not one per keymap.
    std::unordered_map<int, std::size_t> staged_kids_;
    KeyDeviceNameEntry record_;
    std::vector<Keysym> keysyms_;
};

void KeymapSource::read_block()
{
    char name[sizeof(LineBuffer)] = "";
    int kid = -1;
    // sscanf's %d is how stored files have always been read; another conversion
    // would change which existing lines are accepted.
    const int n = std::sscanf(line_.data(), "Name: %149s %d", name, &kid);  // NOLINT(cert-err34-c)
    record_ = KeyDeviceNameEntry{-1, 0, 0, 0, name, ""};
    check_error1(n, 1, name, errors_);

    char modmap[sizeof(LineBuffer)] = "";
    header_line("Modmap: %149s", modmap);
    record_.modmap_name = modmap;
    header_line("Min Keycode: %d", &record_.min_keycode);
    header_line("Max Keycode: %d", &record_.max_keycode);
    header_line("Columns: %d", &record_.columns);

    // A refused block is not staged: a later block's conflict over the same
    // kid is then reported against what the database holds.
    bool stage = true;
    if (n >= 1 && !settle_kid(kid, n >= 2)) {
        errors_ = true;
        stage = false;
    }
    if (record_.kid == -1)
        record_.kid = gen_fake_kid();
    if (check_kd_stats(record_))
        errors_ = true;

    read_rows();
    if (stage) {
        staged_kids_.emplace(record_.kid, new_keymaps.size());
        new_keymaps.push_back(record_);
        new_keysyms.push_back({std::move(keysyms_)});
    }
    keysyms_.clear();
}

// Picks the kid of the block and marks in the loaded tables what the new
// keymap replaces. False on a conflict. A kid of -1 given on the Name line
// is a kid like any other until the record is filled, where it asks for a
// generated one.
bool KeymapSource::settle_kid(int kid, bool kid_given)
{
    const std::string& name = record_.name;
    // Lookups see only the loaded tables, so a name given twice would
    // otherwise leave two records of one name in the new file.
    if (!names_in_file_.insert(name).second) {
        std::printf(msg::name_given_twice, name.c_str(), source_);
        return false;
    }

    KeyDeviceNameEntry* existing = QZKlookup_kd_by_name(name);
    if (!kid_given && existing)
        kid = existing->kid;
    if (kid == -1) {
        if (existing)
            replace_existing(*existing, kid);
        return true;  // a kid is generated
    }
    record_.kid = kid;
    if (reserved_kid(kid)) {
        std::printf(msg::keymap_reserved_id, name.c_str(), kid);
        return false;
    }
    if (const KeyDeviceNameEntry* other = staged_with_kid(kid)) {
        std::printf(msg::keymap_same_id, kid, name.c_str(), other->name.c_str());
        return false;
    }

    if (existing) {
        const int old_kid = existing->kid;
        if (old_kid == kid) {
            std::printf(msg::keymap_exists, name.c_str());
        } else {
            std::printf(msg::keymap_two_ids, name.c_str(), kid, old_kid);
            // Moving onto the kid of another key device would make the two
            // share one keymap, the new one.
            if (const KeyDeviceNameEntry* other = QZKlookup_kd_by_id(kid)) {
                std::printf(msg::keymap_same_id, kid, name.c_str(), other->name.c_str());
                return false;
            }
        }
        drop_existing(*existing, kid);
    } else if (const KeyDeviceNameEntry* other = QZKlookup_kd_by_id(kid)) {
        std::printf(msg::keymap_same_id, kid, name.c_str(), other->name.c_str());
        return false;
    }
    // A block of this kid that no name uses is replaced, not left behind
    // the new one under the same kid.
    if (!QZKlookup_kd_by_id(kid))
        if (KeytableHeaderEntry* e = QZKlookup_kd_id(kid))
            set_kid(*e, KID_KEYDEVICE_NAMES);
    return true;
}

// The block names an existing key device under kid -1, which then asks
// for a generated kid: warned as any other kid, the old keymap is dropped.
void KeymapSource::replace_existing(KeyDeviceNameEntry& existing, int kid)
{
    if (existing.kid == kid)
        std::printf(msg::keymap_exists, record_.name.c_str());
    else
        std::printf(msg::keymap_two_ids, record_.name.c_str(), kid, existing.kid);
    drop_existing(existing, kid);
}

// Drops the existing record of the block's name, and its keymap unless
// aliases still name the old kid: they keep its keymap, while under the
// same kid they get the new one.
void KeymapSource::drop_existing(KeyDeviceNameEntry& existing, int kid)
{
    const int old_kid = existing.kid;
    set_kid(existing, KID_KEYDEVICE_NAMES);
    if (old_kid == kid || !QZKlookup_kd_by_id(old_kid))
        if (KeytableHeaderEntry* e = QZKlookup_kd_id(old_kid))
            set_kid(*e, KID_KEYDEVICE_NAMES);
}

void KeymapSource::read_rows()
{
    const std::int64_t rows =
        std::int64_t{record_.max_keycode} - std::int64_t{record_.min_keycode} + 1;
    // A header outside the limits has already failed the run; the
    // collection stays within what a valid header can ask for.
    const std::int64_t limit =
        std::clamp<std::int64_t>(rows * record_.columns, 0, max_keysyms);
    keysyms_.reserve(static_cast<std::size_t>(limit));
    int rows_seen = 0;
    for (;;) {
        if (!next_line()) {
            std::printf(msg::keymap_cut_off, record_.name.c_str());
            errors_ = true;
            return;
        }
        if (line_[0] == '$')
            break;
        const auto tokens = kbd::split_tokens(line_.data(), max_row_tokens);
        if (tokens.empty()) {
            std::printf(msg::syntax_error, line_.data());
            errors_ = true;
            continue;
        }
        if (static_cast<int>(tokens.size()) != record_.columns) {
            std::printf(msg::keysyms_per_line, record_.columns, static_cast<int>(tokens.size()));
            errors_ = true;
        }
        if (rows_seen < INT_MAX)
            ++rows_seen;
        for (const auto& t : tokens) {
            if (static_cast<std::int64_t>(keysyms_.size()) >= limit)
                break;
            keysyms_.push_back(read_keysym_token(std::string(t)));
        }
    }
    if (rows_seen != rows) {
        std::printf(msg::wrong_row_count, record_.name.c_str(), clamp_to_int(rows), rows_seen);
        errors_ = true;
    }
}

}  // namespace

int gen_fake_kid()
{
    // Beyond the directory, kids that a name record or a keymap staged
    // earlier in the run holds are taken too: sharing one would silently
    // make the new keymap theirs.
    std::vector<int> used;
    const auto note = [&](int kid) {
        if (kid >= id_seed)
            used.push_back(kid);
    };
    for (const auto& e : keytable_header)
        note(e.kid);
    for (const auto& r : keydevice_name_table)
        note(r.kid);
    for (const auto& k : new_keymaps)
        note(k.kid);
    std::sort(used.begin(), used.end());
    int kid = id_seed;
    for (int u : used)
        if (u == kid)
            ++kid;
        else if (u > kid)
            break;
    id_seed = kid + 1;
    return kid;
}

int add_keymaps(const char* database, const char* source)
{
    FilePtr in = open_for_change(database, true, KID_KEYDEVICE_NAMES, source);
    if (!in)
        return 0;
    new_keymaps.clear();
    new_keysyms.clear();
    bool ok;
    try {
        KeymapSource reader(in.get(), source);
        ok = reader.read_all();
    } catch (const std::bad_alloc&) {
        std::fputs(msg::keymaps_out_of_memory, stdout);
        return 0;
    }
    if (!source_accepted(in.get(), source, !ok, msg::keymaps_not_updated))
        return 0;
    return write_all(database, new_keymaps, {}, new_keymaps, nullptr, {});
}
