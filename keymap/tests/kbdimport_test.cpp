// kbdimport against the XKB library itself: each real layout's keysyms
// and modifier keys must arrive in the source text, in the columns a
// core-protocol client sees, readable by kbdtool.
#include "testkit/files.hpp"
#include "testkit/process.hpp"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>
// After gtest: Xlib's macros (None, Bool) would rename gtest's own names.
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>

namespace {

// Runs the program named by KBDIMPORT with these arguments and returns testkit's result. The test
// reads its status, its stdout (out) and its stderr (err).
testkit::RunResult kbdimport(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{KBDIMPORT};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::run(argv);
}

// One parameter case. It holds the rule names given to both kbdimport and xkbcommon, the value
// expected on the Name and Modmap lines, and the key names expected to carry Shift, Lock and
// Control in the modmap block.
struct Layout {
    const char* what;
    const char* layout;
    const char* variant;
    const char* option;
    const char* device_name;  // the default name kbdimport gives
    // Key names of the keys that carry each modifier.
    std::set<std::string> shift, lock, control;
};

// gtest prints a parameter through PrintTo in failure messages, so only the short label appears
// instead of the whole struct.
void PrintTo(const Layout& l, std::ostream* os) { *os << l.what; }

const std::set<std::string> shift_keys{"LFSH", "RTSH"}, caps{"CAPS"}, ctrl_keys{"LCTL", "RCTL"};

// In caps_as_control, ctrl:nocaps moves CAPS from Lock to Control, so its lock set is empty and
// its control set has three keys.
const Layout layouts[] = {
    {"us", "us", "", "", "us", shift_keys, caps, ctrl_keys},
    {"de", "de", "", "", "de", shift_keys, caps, ctrl_keys},
    {"fr", "fr", "", "", "fr", shift_keys, caps, ctrl_keys},
    {"ru", "ru", "", "", "ru", shift_keys, caps, ctrl_keys},
    {"jp", "jp", "", "", "jp", shift_keys, caps, ctrl_keys},
    {"de_nodeadkeys", "de", "nodeadkeys", "", "de(nodeadkeys)", shift_keys, caps, ctrl_keys},
    {"us_ru_two_groups", "us,ru", ",phonetic", "", "us,ru(phonetic)", shift_keys, caps, ctrl_keys},
    {"caps_as_control", "us", "", "ctrl:nocaps", "us", shift_keys, {}, {"LCTL", "RCTL", "CAPS"}},
};

// An empty variant or option is left off the command line. For example, us_ru_two_groups gives
// "-layout us,ru -variant ,phonetic".
std::vector<std::string> layout_args(const Layout& l)
{
    std::vector<std::string> args{"-layout", l.layout};
    if (*l.variant) args.insert(args.end(), {"-variant", l.variant});
    if (*l.option) args.insert(args.end(), {"-option", l.option});
    return args;
}

// The same keymap, straight from the library.
struct Reference {
    // The deleters unreference the context and the keymap when Reference is destroyed. km is
    // declared after ctx, so it is released first.
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> ctx{nullptr, xkb_context_unref};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> km{nullptr, xkb_keymap_unref};

    explicit Reference(const Layout& l)
    {
        // NO_ENVIRONMENT_NAMES keeps XKB_DEFAULT_* environment variables from changing the
        // reference keymap.
        ctx.reset(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
        // Rules evdev and model pc105 are fixed here, so the comparisons below only hold if
        // kbdimport compiles with the same ones.
        xkb_rule_names names{"evdev", "pc105", l.layout, l.variant, l.option};
        // If compiling fails, km stays null; the test asserts on that before any lookup.
        km.reset(xkb_keymap_new_from_names(ctx.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }
    unsigned groups(xkb_keycode_t key) const { return xkb_keymap_num_layouts_for_key(km.get(), key); }
    unsigned levels(xkb_keycode_t key, unsigned g) const { return xkb_keymap_num_levels_for_key(km.get(), key, g); }
    std::vector<xkb_keysym_t> syms(xkb_keycode_t key, unsigned g, unsigned l) const
    {
        const xkb_keysym_t* s = nullptr;
        // The returned count may be zero for an empty level. std::max keeps a negative return from
        // producing a reversed range.
        int n = xkb_keymap_key_get_syms_by_level(km.get(), key, g, l, &s);
        return {s, s + std::max(n, 0)};
    }
    xkb_keysym_t sym(xkb_keycode_t key, unsigned g, unsigned l) const
    {
        auto s = syms(key, g, l);
        // A level holding none or several keysyms yields 0, so it is expected as NoSymbol in a
        // fixed column.
        return s.size() == 1 ? s[0] : 0;
    }
    // Counts keycodes above 255 that have a keysym in any group or level. Core keycodes end at
    // 255, and kbdimport's stderr must report exactly this count.
    int keys_above_255_with_keysyms() const
    {
        int n = 0;
        for (xkb_keycode_t k = 256; k <= xkb_keymap_max_keycode(km.get()); ++k) {
            bool any = false;
            for (unsigned g = 0; g < groups(k); ++g)
                for (unsigned l = 0; l < levels(k, g); ++l) any = any || !syms(k, g, l).empty();
            n += any;
        }
        return n;
    }
    xkb_keycode_t key(const std::string& name) const { return xkb_keymap_key_by_name(km.get(), name.c_str()); }
};

// The lines of one block, from its first line (`start`) to its "$" line,
// with everything from ";" on removed and comment lines dropped.
std::vector<std::string> block(const std::string& text, const std::string& start)
{
    std::vector<std::string> lines;
    std::istringstream in{text};
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // rfind(start, 0) is a prefix test; lines before the block's first line are skipped.
        if (!inside && line.rfind(start, 0) != 0) continue;
        inside = true;
        // The "$" test runs before comment handling, so "$ trailing text" still ends the block. An
        // empty line reads '\0' here, which is well-defined.
        if (line[0] == '$') return lines;
        if (line.empty() || line[0] == ';') continue;
        lines.push_back(line.substr(0, line.find(';')));
    }
    // Reached when start never appears or no "$" follows it. The failure is recorded, but the
    // caller goes on with an empty block.
    ADD_FAILURE() << "no complete block " << start;
    return {};
}

std::vector<std::string> tokens(const std::string& line)
{
    std::istringstream in{line};
    std::vector<std::string> out;
    for (std::string t; in >> t;) out.push_back(t);
    return out;
}

// As kbdtool reads a keysym token.
std::uint32_t keysym_value(const std::string& token)
{
    // NoSymbol and 0x-prefixed hex are read directly. Any other token is looked up by libX11 name,
    // e.g. "a" gives XK_a.
    if (token == "NoSymbol") return 0;
    if (token.rfind("0x", 0) == 0) return std::strtoul(token.c_str() + 2, nullptr, 16);
    KeySym ks = XStringToKeysym(token.c_str());
    EXPECT_NE(ks, 0u) << "libX11 does not read \"" << token << "\"";
    return ks;
}

struct Imported {
    std::string name, modmap;
    int min = 0, max = 0, columns = 0;
    std::vector<std::vector<std::uint32_t>> rows;
    std::vector<std::string> modifiers;  // one token per keycode 0-255
};

Imported parse(const std::string& out)
{
    Imported im;
    auto keymap = block(out, "Name:");
    // With fewer than five lines the header is incomplete; im keeps its zero fields, and the later
    // assertions fail.
    if (keymap.size() < 5) return im;
    // Header fields are taken by position. "Min Keycode:" and "Max Keycode:" take token 2 because
    // their keyword is two tokens. at() throws on a line that is too short.
    im.name = tokens(keymap[0]).at(1);
    im.modmap = tokens(keymap[1]).at(1);
    im.min = std::stoi(tokens(keymap[2]).at(2));
    im.max = std::stoi(tokens(keymap[3]).at(2));
    im.columns = std::stoi(tokens(keymap[4]).at(1));
    for (std::size_t i = 5; i < keymap.size(); ++i) {
        std::vector<std::uint32_t> row;
        for (const auto& t : tokens(keymap[i])) row.push_back(keysym_value(t));
        im.rows.push_back(row);
    }
    auto modmap = block(out, "Modmap name:");
    for (std::size_t i = 1; i < modmap.size(); ++i)
        for (const auto& t : tokens(modmap[i])) im.modifiers.push_back(t);
    return im;
}

class RealLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(RealLayout, EveryKeysymInItsCoreColumn)
{
    const Layout& l = GetParam();
    Reference ref{l};
    ASSERT_TRUE(ref.km);
    auto r = kbdimport(layout_args(l));
    ASSERT_EQ(r.status, 0) << r.err;
    Imported im = parse(r.out);

    EXPECT_EQ(im.name, l.device_name);
    EXPECT_EQ(im.modmap, l.device_name);
    // Min 8 and max 255 give 248 rows, the core protocol keycode range.
    EXPECT_EQ(im.min, 8);
    EXPECT_EQ(im.max, 255);
    ASSERT_GE(im.columns, 1);
    ASSERT_LE(im.columns, 8);
    ASSERT_EQ(im.rows.size(), 248u);
    bool last_column_used = false;
    for (int key = 8; key <= 255; ++key) {
        SCOPED_TRACE("keycode " + std::to_string(key));
        const auto& row = im.rows[key - 8];
        ASSERT_EQ(row.size(), std::size_t(im.columns));
        // If no row uses the last column, the output kept a trailing empty column.
        last_column_used = last_column_used || row.back() != 0;
        std::set<std::uint32_t> all;
        // A keycode absent from the reference has zero groups. Its set "all" stays empty, so its
        // row must be all NoSymbol.
        const unsigned groups = ref.groups(key);
        for (unsigned g = 0; g < groups; ++g)
            for (unsigned lv = 0; lv < ref.levels(key, g); ++lv)
                for (auto ks : ref.syms(key, g, lv)) {
                    all.insert(ks);
                    EXPECT_NE(std::count(row.begin(), row.end(), ks), 0) << "lost keysym " << std::hex << ks;
                }
        for (auto ks : row) EXPECT_TRUE(ks == 0 || all.count(ks)) << "keysym " << std::hex << ks << " not the key's";
        if (groups == 0) continue;
        // Group 1 levels 1-2, then group 2 levels 1-2 (or group 1's again).
        const unsigned g2 = groups > 1 ? 1 : 0;
        // Level 2 is expected only if the group has two levels. For example, a one-group key with
        // levels a and A expects a A a A.
        std::uint32_t expect[4] = {ref.sym(key, 0, 0), ref.levels(key, 0) > 1 ? ref.sym(key, 0, 1) : 0,
                                   ref.sym(key, g2, 0), ref.levels(key, g2) > 1 ? ref.sym(key, g2, 1) : 0};
        // Only the first four columns have a fixed meaning. Later columns are checked only for
        // membership, above.
        for (int c = 0; c < std::min(im.columns, 4); ++c) EXPECT_EQ(row[c], expect[c]) << "column " << c + 1;
    }
    EXPECT_TRUE(last_column_used) << "trailing empty column not trimmed";

    std::istringstream lines{r.out};
    // Any output line longer than 148 characters counts as unreadable by kbdtool.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 148u) << "too long for kbdtool: " << line;

    // The modmap lists keycodes 0-255, although keysym rows start at 8.
    ASSERT_EQ(im.modifiers.size(), 256u);
    // A keycode without a name appears as its number, so a modifier on a key the reference lacks
    // still shows up in the mismatch.
    auto keys_with = [&](char letter) {
        std::set<std::string> names;
        for (int k = 0; k < 256; ++k)
            if (im.modifiers[k].find(letter) != std::string::npos)
                names.insert(xkb_keymap_key_get_name(ref.km.get(), k) ? xkb_keymap_key_get_name(ref.km.get(), k)
                                                                       : std::to_string(k));
        return names;
    };
    // Maps the expected names through the reference keymap, so an alias in Layout compares equal
    // to the key's own name that keys_with reports.
    auto resolved = [&](const std::set<std::string>& names) {  // aliases to their key's own name
        std::set<std::string> out;
        for (const auto& n : names) out.insert(xkb_keymap_key_get_name(ref.km.get(), ref.key(n)));
        return out;
    };
    EXPECT_EQ(keys_with('S'), resolved(l.shift));
    EXPECT_EQ(keys_with('L'), resolved(l.lock));
    EXPECT_EQ(keys_with('C'), resolved(l.control));

    const std::string above = std::to_string(ref.keys_above_255_with_keysyms()) + " keys above keycode 255 left out";
    EXPECT_NE(r.err.find(above), std::string::npos) << r.err;
    // For these layouts, kbdimport must not report any keysym beyond column 8.
    EXPECT_EQ(r.err.find("beyond column 8"), std::string::npos) << r.err;
}

// Names each case after its label, e.g.
// Kbdimport/RealLayout.EveryKeysymInItsCoreColumn/de_nodeadkeys.
INSTANTIATE_TEST_SUITE_P(Kbdimport, RealLayout, ::testing::ValuesIn(layouts),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
