/*
 * Compiles an XKB keymap with libxkbcommon, either from rule names or from keymap text, and turns
 * it into the view a core-protocol client gets. That view has one row of keysyms per keycode from
 * first_keycode to last_keycode, laid out in core column order, capped at max_columns and trimmed
 * of trailing empty columns, plus an eight-bit modifier mask per keycode. compile and compile_text
 * both go through compile_with, which makes a fresh context that collects the library's error
 * messages into the caller's diagnostics string and then calls build. unknown_name works apart
 * from compiling: it checks the rules, model and options against the rules' .lst file, so a caller
 * can name which one is unknown.
 */
#include "import/xkbcore.hpp"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <strings.h>

namespace xkbcore {

namespace {

struct ContextFree {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapFree {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
struct CharFree {
    void operator()(char* s) const { std::free(s); }
};
using Context = std::unique_ptr<xkb_context, ContextFree>;
using Keymap = std::unique_ptr<xkb_keymap, KeymapFree>;

// The library's messages are kept for our own error report instead of going
// straight to standard error between our lines.
void collect_log(xkb_context* ctx, xkb_log_level, const char* format, va_list args)
{
    // The user data is the string new_context was given; unknown_name passes none, so its messages
    // are dropped.
    auto* out = static_cast<std::string*>(xkb_context_get_user_data(ctx));
    if (!out) return;
    char line[1024];
    // vsnprintf cuts a message at 1023 characters rather than overrunning the buffer.
    std::vsnprintf(line, sizeof line, format, args);
    out->append(line);
    // Each message ends with a newline, so the collected report stays one message per line.
    if (out->empty() || out->back() != '\n') out->push_back('\n');
}

// Environment names (XKB_DEFAULT_LAYOUT ...) would make the same command
// line give different tables on different hosts; the defaults are ours.
Context new_context(std::string* log)
{
    Context ctx{xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES)};
    if (ctx) {
        xkb_context_set_user_data(ctx.get(), log);
        xkb_context_set_log_fn(ctx.get(), collect_log);
        // Only error-level messages are collected; warnings never reach diagnostics.
        xkb_context_set_log_level(ctx.get(), XKB_LOG_LEVEL_ERROR);
    }
    return ctx;
}

// One keysym per level is all the core protocol can show.
struct Level {
    std::uint32_t keysym = 0;
    bool several = false;
};

Level level_of(xkb_keymap* km, xkb_keycode_t key, xkb_layout_index_t group, xkb_level_index_t level)
{
    const xkb_keysym_t* syms = nullptr;
    int n = xkb_keymap_key_get_syms_by_level(km, key, group, level, &syms);
    // Zero or a negative count gives NoSymbol without `several`; more than one gives NoSymbol with
    // `several`.
    if (n == 1) return {syms[0], false};
    return {0, n > 1};
}

struct KeyShape {
    unsigned groups = 0;
    std::vector<unsigned> widths;  // levels of each group
    // A group index past the key's groups has width 0.
    unsigned width(unsigned g) const { return g < widths.size() ? widths[g] : 0; }
};

KeyShape shape_of(xkb_keymap* km, xkb_keycode_t key)
{
    KeyShape s;
    s.groups = xkb_keymap_num_layouts_for_key(km, key);
    for (unsigned g = 0; g < s.groups; ++g) s.widths.push_back(xkb_keymap_num_levels_for_key(km, key, g));
    return s;
}

// Levels beyond the first two: width 4 gives 2, and widths 1 and 2 give 0.
unsigned extra(unsigned width) { return width > 2 ? width - 2 : 0; }

// Core columns: group 1 levels 1-2, group 2 levels 1-2, the further levels
// of group 1, those of group 2, then every level of groups 3 and 4.
// Returns the column of (group, level) before replication.
unsigned core_column(const KeyShape& s, unsigned group, unsigned level)
{
    if (group < 2 && level < 2) return 2 * group + level;
    if (group == 0) return 4 + (level - 2);
    // With groups of 4 and 4 levels, group 1 levels 3-4 sit in columns 4-5 and group 2 levels 3-4
    // in columns 6-7 (zero-based), giving "a A b B ae AE oslash Oslash".
    if (group == 1) return 4 + extra(s.width(0)) + (level - 2);
    unsigned col = 4 + extra(s.width(0)) + extra(s.width(1));
    for (unsigned g = 2; g < group; ++g) col += s.width(g);
    return col + level;
}

// The row width this key needs in the core table.
unsigned core_width(const KeyShape& s)
{
    if (s.groups == 0) return 0;
    // A single group of four levels needs 6 columns: levels 1-2, their repeat in the group 2
    // columns, then levels 3-4.
    unsigned w = s.groups == 1 ? (s.width(0) <= 2 ? 2 : s.width(0) + 2)
                               : 4 + extra(s.width(0)) + extra(s.width(1));
    for (unsigned g = 2; g < s.groups; ++g) w += s.width(g);
    return w;
}

// A key of one group on a keyboard of several shows its group in every
// group's columns, so that switching groups leaves it working.
void replicate_single_group(std::vector<std::uint32_t>& row, const std::vector<std::uint32_t>& group1,
                            unsigned keyboard_groups)
{
    const unsigned w = group1.size();
    const unsigned width = row.size();
    // Columns 2 and 3 take group 1's first two levels where the row has room.
    if (w > 0 && width >= 3) row[2] = row[0];
    if (w > 1 && width >= 4) row[3] = row[1];
    // For more than two levels, columns 2+w to 2w-1 repeat levels 3 to w after themselves; for w =
    // 4 that is only when the row has at least 8 columns.
    for (unsigned col = 2 + w; w > 2 && col < width && col < 2 * w; ++col) row[col] = row[col - w + 2];
    unsigned col = std::max(2 * w, 4u);
    // Groups 3 up to the keyboard's group count each get all of group 1, in order from column
    // max(2w, 4), stopping at the row's end.
    for (unsigned g = 3; g <= keyboard_groups; ++g)
        for (unsigned l = 0; l < w && col < width; ++l) row[col++] = group1[l];
}

std::uint8_t modifier_bit(const std::string& name)
{
    static const char* const names[8] = {"Shift", "Lock", "Control", "Mod1", "Mod2", "Mod3", "Mod4", "Mod5"};
    for (int i = 0; i < 8; ++i)
        if (strcasecmp(name.c_str(), names[i]) == 0) return std::uint8_t(1u << i);
    return 0;
}

// The library keeps the modifier map private; its text form of the keymap
// shows it as statements "modifier_map Shift { <LFSH>, <RTSH> };".
std::vector<std::pair<xkb_keycode_t, std::uint8_t>> modifier_map(xkb_keymap* km)
{
    std::vector<std::pair<xkb_keycode_t, std::uint8_t>> out;
    std::unique_ptr<char, CharFree> text{xkb_keymap_get_as_string(km, XKB_KEYMAP_FORMAT_TEXT_V1)};
    if (!text) return out;
    std::istringstream in{text.get()};
    std::string line;
    while (std::getline(in, line)) {
        auto at = line.find("modifier_map");
        auto open = line.find('{'), close = line.find('}');
        // Only a statement whose "{" and "}" are both on its line, in that order, is read.
        if (at == std::string::npos || open == std::string::npos || close == std::string::npos || close < open)
            continue;
        // 12 is the length of "modifier_map"; the first word between it and "{" is the modifier's
        // name.
        std::istringstream head{line.substr(at + 12, open - at - 12)};
        std::string mod;
        head >> mod;
        std::uint8_t bit = modifier_bit(mod);
        if (!bit) continue;
        std::string keys = line.substr(open + 1, close - open - 1);
        for (std::size_t lt = keys.find('<'); lt != std::string::npos; lt = keys.find('<', lt + 1)) {
            auto gt = keys.find('>', lt);
            if (gt == std::string::npos) break;
            xkb_keycode_t key = xkb_keymap_key_by_name(km, keys.substr(lt + 1, gt - lt - 1).c_str());
            // Names the keymap does not know are dropped; a key listed in several statements
            // yields one pair per statement.
            if (key != XKB_KEYCODE_INVALID) out.emplace_back(key, bit);
            lt = gt;
        }
    }
    return out;
}

bool has_keysyms(xkb_keymap* km, xkb_keycode_t key)
{
    KeyShape s = shape_of(km, key);
    for (unsigned g = 0; g < s.groups; ++g)
        for (unsigned l = 0; l < s.width(g); ++l) {
            const xkb_keysym_t* syms = nullptr;
            // One level with at least one keysym is enough.
            if (xkb_keymap_key_get_syms_by_level(km, key, g, l, &syms) > 0) return true;
        }
    return false;
}

void build(xkb_keymap* km, CoreMap& out)
{
    // Replacing out puts every field, counters and modifier masks included, back to its default
    // before filling.
    out = CoreMap{};
    std::vector<KeyShape> shapes;
    unsigned width = 0, keyboard_groups = 0, widest_group1 = 0;
    for (int key = first_keycode; key <= last_keycode; ++key) {
        shapes.push_back(shape_of(km, key));
        const KeyShape& s = shapes.back();
        // The first pass caches each key's shape and finds the widest row, the most groups and the
        // widest group 1.
        width = std::max(width, core_width(s));
        keyboard_groups = std::max(keyboard_groups, s.groups);
        if (s.groups > 0) widest_group1 = std::max(widest_group1, s.width(0));
    }
    // Enough columns to repeat the widest group 1 in every group.
    width = std::max(width, keyboard_groups * widest_group1);

    std::vector<std::vector<std::uint32_t>> rows;
    for (int key = first_keycode; key <= last_keycode; ++key) {
        const KeyShape& s = shapes[key - first_keycode];
        std::vector<std::uint32_t> row(width, 0), group1;
        for (unsigned g = 0; g < s.groups; ++g)
            for (unsigned l = 0; l < s.width(g); ++l) {
                Level lv = level_of(km, key, g, l);
                if (lv.several) ++out.multi_keysym_levels;
                unsigned col = core_column(s, g, l);
                if (col < width) row[col] = lv.keysym;
                // Counted before replication and before the cap, so only a key's own keysyms in
                // columns at max_columns or beyond count, not the repeated copies.
                if (lv.keysym && col >= unsigned(max_columns)) ++out.keysyms_cut;
                // NoSymbol levels are kept, so group1's positions stay level-aligned for
                // replication.
                if (g == 0) group1.push_back(lv.keysym);
            }
        // Keys of two or more groups are left as they are; keys without groups stay all NoSymbol.
        if (s.groups == 1) replicate_single_group(row, group1, keyboard_groups);
        rows.push_back(std::move(row));
    }

    unsigned columns = std::min(width, unsigned(max_columns));
    auto column_empty = [&](unsigned c) {
        return std::all_of(rows.begin(), rows.end(), [c](const auto& r) { return r[c] == 0; });
    };
    while (columns > 0 && column_empty(columns - 1)) --columns;
    for (auto& r : rows) r.resize(columns);
    out.columns = int(columns);
    out.rows = std::move(rows);

    // Indexed by keycode, so a key above the core range that both carries a modifier and has
    // keysyms is counted once.
    std::vector<bool> counted(xkb_keymap_max_keycode(km) + 1, false);
    auto count_above = [&](xkb_keycode_t key) {
        if (key > unsigned(last_keycode) && key < counted.size() && !counted[key]) {
            counted[key] = true;
            ++out.keys_above;
        }
    };
    for (auto [key, bit] : modifier_map(km)) {
        // Bits are OR-ed, so a key named in several statements carries every one of them.
        if (key <= unsigned(last_keycode))
            out.modmap[key] |= bit;
        else
            count_above(key);
    }
    for (xkb_keycode_t key = last_keycode + 1; key <= xkb_keymap_max_keycode(km); ++key)
        if (has_keysyms(km, key)) count_above(key);
}

}  // namespace

Names with_defaults(Names names)
{
    // Only rules, model and layout get defaults; variant and options stay as given.
    if (names.rules.empty()) names.rules = default_rules;
    if (names.model.empty()) names.model = default_model;
    if (names.layout.empty()) names.layout = default_layout;
    return names;
}

namespace {

// Builds out from the keymap make_keymap compiles in a fresh context whose
// diagnostics go to diagnostics.
template <typename Make>
bool compile_with(Make make_keymap, CoreMap& out, std::string& diagnostics)
{
    // Cleared first, so the string holds only this compile's messages.
    diagnostics.clear();
    Context ctx = new_context(&diagnostics);
    if (!ctx) {
        diagnostics = "cannot set up the XKB library\n";
        return false;
    }
    Keymap km{make_keymap(ctx.get())};
    // On a failed compile the library's messages are already in diagnostics through collect_log,
    // and out is left untouched.
    if (!km) return false;
    build(km.get(), out);
    return true;
}

}  // namespace

bool compile(const Names& given, CoreMap& out, std::string& diagnostics)
{
    const Names names = with_defaults(given);
    // rmlvo points into the strings of `names`, which live until compile_with returns.
    const xkb_rule_names rmlvo{names.rules.c_str(), names.model.c_str(), names.layout.c_str(),
                               names.variant.c_str(), names.options.c_str()};
    return compile_with(
        [&](xkb_context* ctx) { return xkb_keymap_new_from_names(ctx, &rmlvo, XKB_KEYMAP_COMPILE_NO_FLAGS); },
        out, diagnostics);
}

bool compile_text(const std::string& keymap_text, CoreMap& out, std::string& diagnostics)
{
    return compile_with(
        [&](xkb_context* ctx) {
            return xkb_keymap_new_from_string(ctx, keymap_text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                              XKB_KEYMAP_COMPILE_NO_FLAGS);
        },
        out, diagnostics);
}

namespace {

// The first whitespace-separated word of each entry line, per "! section".
bool read_listed(const std::string& path, std::vector<std::string>& models, std::vector<std::string>& options)
{
    std::ifstream in{path};
    if (!in) return false;
    std::vector<std::string>* section = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words{line};
        std::string first;
        // Blank lines are skipped; a "!" line selects the list its next word names, and only
        // "model" and "option" are collected.
        if (!(words >> first)) continue;
        if (first == "!") {
            std::string name;
            words >> name;
            section = name == "model" ? &models : name == "option" ? &options : nullptr;
        } else if (section) {
            section->push_back(first);
        }
    }
    // False only when the file cannot be opened; a file without those sections gives empty lists.
    return true;
}

bool listed(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::string unknown_name(const Names& given)
{
    Names names = with_defaults(given);
    if (names.rules.find('/') != std::string::npos) return "";  // a path: the library's business
    Context ctx = new_context(nullptr);
    if (!ctx) return "";
    bool rules_found = false, list_found = false;
    std::vector<std::string> models, options;
    // Include paths are tried in context order, and only the first one that holds the rules file
    // counts.
    for (unsigned i = 0; i < xkb_context_num_include_paths(ctx.get()); ++i) {
        std::string rules = std::string(xkb_context_include_path_get(ctx.get(), i)) + "/rules/" + names.rules;
        if (!std::ifstream{rules}) continue;
        rules_found = true;
        list_found = read_listed(rules + ".lst", models, options);
        break;  // the library compiles with the first rules file it finds
    }
    // The returned phrase names what is unknown, such as `model "pc999" of rules "evdev"`; ""
    // means nothing was found unknown, or that no list exists to tell.
    if (!rules_found) return "rules \"" + names.rules + "\"";
    if (!list_found) return "";
    const std::string of_rules = " of rules \"" + names.rules + "\"";
    // The model is checked before the options, and layout and variant are not checked here.
    if (!listed(models, names.model)) return "model \"" + names.model + "\"" + of_rules;
    std::istringstream list{names.options};
    for (std::string option; std::getline(list, option, ',');)
        if (!option.empty() && !listed(options, option)) return "option \"" + option + "\"" + of_rules;
    return "";
}

}  // namespace xkbcore
