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
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>

namespace {

// Runs the built kbdimport (the KBDIMPORT path) with the given arguments after its own name,
// returning exit status, standard output and standard error.
testkit::RunResult kbdimport(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{KBDIMPORT};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::run(argv);
}

// One real layout under test, shared by RealLayout, RoundTrip and the two RoundTripLongRows tests;
// the three key-name sets are what the modifier block must show for Shift, Lock and Control.
struct Layout {
    const char* what;
    const char* layout;
    const char* variant;
    const char* option;
    const char* device_name;  // the default name kbdimport gives
    // Key names of the keys that carry each modifier.
    std::set<std::string> shift, lock, control;
    bool long_rows = false;  // some rows too long for kbdtool's dump form
};

// Lets gtest name a failing case by its `what` instead of dumping the struct's bytes.
void PrintTo(const Layout& l, std::ostream* os) { *os << l.what; }

const std::set<std::string> shift_keys{"LFSH", "RTSH"}, caps{"CAPS"}, ctrl_keys{"LCTL", "RCTL"};

// caps_as_control uses ctrl:nocaps to give Caps Lock to Control, so no key carries Lock and CAPS
// joins the Control keys; only us_ru_two_groups sets long_rows, and that is the case the
// RoundTripLongRows tests pick.
const Layout layouts[] = {
    {"us", "us", "", "", "us", shift_keys, caps, ctrl_keys},
    {"de", "de", "", "", "de", shift_keys, caps, ctrl_keys},
    {"fr", "fr", "", "", "fr", shift_keys, caps, ctrl_keys},
    {"ru", "ru", "", "", "ru", shift_keys, caps, ctrl_keys},
    {"jp", "jp", "", "", "jp", shift_keys, caps, ctrl_keys},
    {"de_nodeadkeys", "de", "nodeadkeys", "", "de(nodeadkeys)", shift_keys, caps, ctrl_keys},
    {"us_ru_two_groups", "us,ru", ",phonetic", "", "us,ru(phonetic)", shift_keys, caps, ctrl_keys, true},
    {"caps_as_control", "us", "", "ctrl:nocaps", "us", shift_keys, {}, {"LCTL", "RCTL", "CAPS"}},
};

// Empty variant and option are left off the command line; de_nodeadkeys, for example, gives
// "-layout de -variant nodeadkeys".
std::vector<std::string> layout_args(const Layout& l)
{
    std::vector<std::string> args{"-layout", l.layout};
    if (*l.variant) args.insert(args.end(), {"-variant", l.variant});
    if (*l.option) args.insert(args.end(), {"-option", l.option});
    return args;
}

// The same keymap, straight from the library.
struct Reference {
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> ctx{nullptr, xkb_context_unref};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> km{nullptr, xkb_keymap_unref};

    explicit Reference(const Layout& l)
    {
        // Rules evdev, model pc105 and no environment names; the comparisons below only hold if
        // kbdimport compiles the layout the same way.
        ctx.reset(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
        xkb_rule_names names{"evdev", "pc105", l.layout, l.variant, l.option};
        km.reset(xkb_keymap_new_from_names(ctx.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }
    unsigned groups(xkb_keycode_t key) const { return xkb_keymap_num_layouts_for_key(km.get(), key); }
    unsigned levels(xkb_keycode_t key, unsigned g) const { return xkb_keymap_num_levels_for_key(km.get(), key, g); }
    std::vector<xkb_keysym_t> syms(xkb_keycode_t key, unsigned g, unsigned l) const
    {
        const xkb_keysym_t* s = nullptr;
        int n = xkb_keymap_key_get_syms_by_level(km.get(), key, g, l, &s);
        // A negative count from the library gives an empty vector rather than a bad range.
        return {s, s + std::max(n, 0)};
    }
    xkb_keysym_t sym(xkb_keycode_t key, unsigned g, unsigned l) const
    {
        auto s = syms(key, g, l);
        // A core column holds one keysym, so a level with none or several counts as NoSymbol (0).
        return s.size() == 1 ? s[0] : 0;
    }
    // Counts keys from 256 up that have at least one keysym on any level; keys above 255 that only
    // carry a modifier are not counted.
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
        // rfind(start, 0) is a prefix test, so lines are skipped until one begins with `start`.
        if (!inside && line.rfind(start, 0) != 0) continue;
        inside = true;
        // The "$" line closes the block and is not part of it; on an empty line, line[0] reads the
        // terminating null and matches neither test.
        if (line[0] == '$') return lines;
        if (line.empty() || line[0] == ';') continue;
        // Everything from the first ";" on is cut, so row comments do not reach the token parser.
        lines.push_back(line.substr(0, line.find(';')));
    }
    // Reaching the end without a "$" line is a test failure, and an empty vector comes back, not
    // the partial block.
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
    if (token == "NoSymbol") return 0;
    // Hex tokens are read as numbers after "0x"; every other token goes to libX11 by name.
    if (token.rfind("0x", 0) == 0) return std::strtoul(token.c_str() + 2, nullptr, 16);
    KeySym ks = XStringToKeysym(token.c_str());
    // A name libX11 cannot read fails the test and yields 0.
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
    // With no block, or a block too short to hold its five header lines, an empty Imported comes
    // back, so the asserts on its fields fail instead of indexing past the end.
    if (keymap.size() < 5) return im;
    // The header lines are name, modmap name, min keycode, max keycode and column count, each read
    // from a fixed token position; every further line is one keycode's row.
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
    EXPECT_EQ(im.min, 8);
    EXPECT_EQ(im.max, 255);
    ASSERT_GE(im.columns, 1);
    ASSERT_LE(im.columns, 8);
    // 248 rows are keycodes 8 to 255, so rows[key - 8] is that key's row.
    ASSERT_EQ(im.rows.size(), 248u);
    bool last_column_used = false;
    for (int key = 8; key <= 255; ++key) {
        SCOPED_TRACE("keycode " + std::to_string(key));
        const auto& row = im.rows[key - 8];
        ASSERT_EQ(row.size(), std::size_t(im.columns));
        // If no row uses the last column, kbdimport failed to trim a trailing empty one.
        last_column_used = last_column_used || row.back() != 0;
        std::set<std::uint32_t> all;
        const unsigned groups = ref.groups(key);
        for (unsigned g = 0; g < groups; ++g)
            for (unsigned lv = 0; lv < ref.levels(key, g); ++lv)
                for (auto ks : ref.syms(key, g, lv)) {
                    all.insert(ks);
                    // Every keysym the library gives the key, in any group and level, must appear
                    // somewhere in its row.
                    EXPECT_NE(std::count(row.begin(), row.end(), ks), 0) << "lost keysym " << std::hex << ks;
                }
        // The reverse check: the row may hold only NoSymbol and the key's own keysyms, so nothing
        // is taken from another key.
        for (auto ks : row) EXPECT_TRUE(ks == 0 || all.count(ks)) << "keysym " << std::hex << ks << " not the key's";
        // A key with no groups has only the checks above; there is nothing to place.
        if (groups == 0) continue;
        // Group 1 levels 1-2, then group 2 levels 1-2 (or group 1's again).
        const unsigned g2 = groups > 1 ? 1 : 0;
        // For one group g2 is 0, so a key like [a, A] expects "a A a A"; with two groups [a, A],
        // [b, B] it expects "a A b B"; a missing second level expects 0.
        std::uint32_t expect[4] = {ref.sym(key, 0, 0), ref.levels(key, 0) > 1 ? ref.sym(key, 0, 1) : 0,
                                   ref.sym(key, g2, 0), ref.levels(key, g2) > 1 ? ref.sym(key, g2, 1) : 0};
        // Only the first four columns have fixed meanings across layouts, and a trimmed table may
        // have fewer.
        for (int c = 0; c < std::min(im.columns, 4); ++c) EXPECT_EQ(row[c], expect[c]) << "column " << c + 1;
    }
    EXPECT_TRUE(last_column_used) << "trailing empty column not trimmed";

    std::istringstream lines{r.out};
    // Every output line, headers and comments included, must stay within the length kbdtool reads.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 148u) << "too long for kbdtool: " << line;

    // The modmap block has one token per keycode 0 to 255, and each token's letters name that
    // keycode's modifiers.
    ASSERT_EQ(im.modifiers.size(), 256u);
    // Keycodes without a name appear as their number, so a modifier on an unnamed key still shows
    // as a difference.
    auto keys_with = [&](char letter) {
        std::set<std::string> names;
        for (int k = 0; k < 256; ++k)
            if (im.modifiers[k].find(letter) != std::string::npos)
                names.insert(xkb_keymap_key_get_name(ref.km.get(), k) ? xkb_keymap_key_get_name(ref.km.get(), k)
                                                                       : std::to_string(k));
        return names;
    };
    // The expected sets may use alias names; mapping each through its keycode back to the key's
    // own name makes them comparable with keys_with.
    auto resolved = [&](const std::set<std::string>& names) {  // aliases to their key's own name
        std::set<std::string> out;
        for (const auto& n : names) out.insert(xkb_keymap_key_get_name(ref.km.get(), ref.key(n)));
        return out;
    };
    // S, L and C are the letters the modmap tokens use for Shift, Lock and Control.
    EXPECT_EQ(keys_with('S'), resolved(l.shift));
    EXPECT_EQ(keys_with('L'), resolved(l.lock));
    EXPECT_EQ(keys_with('C'), resolved(l.control));

    // kbdimport must report on standard error exactly as many left-out keys as the reference
    // finds.
    const std::string above = std::to_string(ref.keys_above_255_with_keysyms()) + " keys above keycode 255 left out";
    EXPECT_NE(r.err.find(above), std::string::npos) << r.err;
    // No real layout may lose keysyms to the column cap.
    EXPECT_EQ(r.err.find("beyond column 8"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Kbdimport, RealLayout, ::testing::ValuesIn(layouts),
                         [](const auto& info) { return std::string(info.param.what); });

// The text from the line that starts with `start` through the "$" line.
std::string block_text(const std::string& text, const std::string& start)
{
    // Searching for "\n" + start only matches `start` at the beginning of a line, never the first
    // line of the text.
    auto from = text.find("\n" + start);
    if (from == std::string::npos) return "";
    auto end = text.find("\n$", from + 1);
    // The block runs through the newline after "$", or to the end of the text when none follows;
    // without a start line or a "$" line the result is "".
    return end == std::string::npos ? "" : text.substr(from + 1, text.find('\n', end + 1) - from);
}

struct ErrorCase {
    const char* what;
    std::vector<std::string> args;
    const char* message;  // part of the message on standard error
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }

class BadInput : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(BadInput, ClearMessageNoSourceStatusOne)
{
    auto r = kbdimport(GetParam().args);
    // Each case must fail with status 1 and print no source; the message is matched as a
    // substring, so only the quoted part is fixed.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Kbdimport, BadInput,
    ::testing::Values(
        ErrorCase{"unknown_layout", {"-layout", "xx"}, "cannot compile layout \"xx\""},
        ErrorCase{"unknown_variant", {"-layout", "de", "-variant", "nope"}, "no such layout or variant"},
        ErrorCase{"unknown_option", {"-option", "ctrl:nope"}, "has no option \"ctrl:nope\" of rules \"evdev\""},
        ErrorCase{"unknown_model", {"-model", "pc999"}, "has no model \"pc999\" of rules \"evdev\""},
        ErrorCase{"unknown_rules", {"-rules", "nope"}, "has no rules \"nope\""},
        ErrorCase{"kid_not_a_number", {"-kid", "12a"}, "kid \"12a\" must be a number from 0 to 19999"},
        ErrorCase{"kid_of_generated_range", {"-kid", "20000"}, "must be a number from 0 to 19999"},
        ErrorCase{"kid_of_name_table", {"-kid", "19998"}, "kid 19998 is reserved"},
        ErrorCase{"kid_of_details", {"-kid", "18888"}, "kid 18888 is reserved"},
        ErrorCase{"name_cut_by_semicolon", {"-name", "a;b"}, "key device name \"a;b\" must be"},
        ErrorCase{"name_with_blank", {"-name", "a b"}, "key device name \"a b\" must be"},
        ErrorCase{"name_read_as_kid", {"-name", "3270"}, "must not begin with a digit"},
        ErrorCase{"modmap_name_too_long", {"-modmap", std::string(101, 'm')}, "modmap name"},
        ErrorCase{"print_what", {"-print", "all"}, "-print takes"},
        ErrorCase{"unknown_flag", {"-layuot", "us"}, "unknown option \"-layuot\""},
        ErrorCase{"missing_value", {"-layout"}, "option -layout needs a value"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Kbdimport, NamesKidAndBlockChoice)
{
    // Without -print both blocks come out, and -kid puts its number after the name on the Name
    // line.
    auto both = kbdimport({"-layout", "de", "-name", "kbd_de", "-modmap", "mm_de", "-kid", "42"});
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_NE(both.out.find("\nName:        kbd_de  42\nModmap:      mm_de\n"), std::string::npos);
    EXPECT_NE(both.out.find("\nModmap name: mm_de\n"), std::string::npos);

    auto keymap = kbdimport({"-layout", "de", "-print", "keymap"});
    // Drops the name lines, so keymap bodies can be compared whatever names they carry.
    auto without_names = [](std::string block) { return block.erase(0, block.find("\nMin Keycode:")); };
    EXPECT_NE(keymap.out.find("\nName:        de\nModmap:      de\n"), std::string::npos);
    // The keymap block of -print keymap must match the one in the full output in all but its
    // names.
    EXPECT_EQ(without_names(block_text(keymap.out, "Name:")), without_names(block_text(both.out, "Name:")));
    // -print keymap leaves out the modmap block, and -print modmap leaves out the keymap block.
    EXPECT_EQ(keymap.out.find("Modmap name:"), std::string::npos);

    auto modmap = kbdimport({"-layout", "de", "-modmap", "mm_de", "-print", "modmap"});
    EXPECT_EQ(modmap.out.find("Name:"), std::string::npos);
    EXPECT_EQ(block_text(modmap.out, "Modmap name:"), block_text(both.out, "Modmap name:"));

    auto help = kbdimport({"-help"});
    EXPECT_EQ(help.status, 0);
    // -help succeeds and writes the usage text to standard output, not to standard error.
    EXPECT_EQ(help.out.rfind("usage: kbdimport", 0), 0u);
}

// The samples are kbdimport's output; make-keymaps remakes them.
TEST(Kbdimport, SamplesAreWhatMakeKeymapsWrites)
{
    testkit::TempDir dir;
    testkit::RunOptions opts;
    // make-keymaps finds the kbdimport under test through KBDIMPORT and writes into the temporary
    // directory, so the checked-in samples are only read.
    opts.env = {std::string("KBDIMPORT=") + KBDIMPORT};
    const std::string samples = std::string(SAMPLES_DIR) + "/keymaps";
    auto r = testkit::run({"/bin/bash", samples + "/make-keymaps", dir.path()}, opts);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"us.src", "de.src", "us_ru.src"})
        EXPECT_EQ(testkit::read_file(dir.file(name)), testkit::read_file(samples + "/" + name)) << name;
}

testkit::RunResult kbdtool(const testkit::TempDir& dir, const std::vector<std::string>& args)
{
    // Every call names the database "db" relative to the temporary directory it runs in.
    std::vector<std::string> argv{KBDTOOL, "-k", "db"};
    argv.insert(argv.end(), args.begin(), args.end());
    testkit::RunOptions opts;
    opts.cwd = dir.path();
    return testkit::run(argv, opts);
}

// Runs a changing kbdtool command and puts its new database in place.
void change(const testkit::TempDir& dir, const std::vector<std::string>& args)
{
    auto r = kbdtool(dir, args);
    ASSERT_EQ(r.status, 0) << r.out;
    // A changing command writes db.new; renaming it over db makes the next kbdtool call see the
    // change.
    ASSERT_EQ(std::rename(dir.file("db.new").c_str(), dir.file("db").c_str()), 0);
}


// kbdtool's dump of `layout` as keymap and modmap, each compiled back and
// dumped again.
struct Dumps {
    std::string imported, keymap1, keymap2, modmap1, modmap2;
};

void import_and_dump(const Layout& l, Dumps& d)
{
    testkit::TempDir dir;
    auto imported = kbdimport(layout_args(l));
    ASSERT_EQ(imported.status, 0) << imported.err;
    d.imported = imported.out;
    testkit::write_file(dir.file("import.src"), imported.out);

    // ASSERT_NO_FATAL_FAILURE is needed because a failed ASSERT inside change only returns from
    // change.
    ASSERT_NO_FATAL_FAILURE(change(dir, {"-s", "import.src"}));
    auto dump = kbdtool(dir, {"-d", l.device_name});
    ASSERT_EQ(dump.status, 0) << dump.out;
    d.keymap1 = dump.out;
    testkit::write_file(dir.file("dump1.src"), dump.out);
    ASSERT_NO_FATAL_FAILURE(change(dir, {"-s", "dump1.src"}));
    d.keymap2 = kbdtool(dir, {"-d", l.device_name}).out;

    // The same import.src goes to -m for the modmap as went to -s for the keymap.
    ASSERT_NO_FATAL_FAILURE(change(dir, {"-m", "import.src"}));
    dump = kbdtool(dir, {"-M", l.device_name});
    ASSERT_EQ(dump.status, 0) << dump.out;
    d.modmap1 = dump.out;
    testkit::write_file(dir.file("mdump1.src"), dump.out);
    ASSERT_NO_FATAL_FAILURE(change(dir, {"-m", "mdump1.src"}));
    d.modmap2 = kbdtool(dir, {"-M", l.device_name}).out;
}

class RoundTrip : public ::testing::TestWithParam<Layout> {};

// The import is exactly what kbdtool itself dumps, and a dump compiles
// back to the same keymap and modmap.
TEST_P(RoundTrip, ImportCompileDumpCompileDump)
{
    Dumps d;
    ASSERT_NO_FATAL_FAILURE(import_and_dump(GetParam(), d));
    // The first dump must equal kbdimport's keymap block byte for byte; the second proves the dump
    // compiles back unchanged.
    EXPECT_EQ(d.keymap1, block_text(d.imported, "Name:"));
    EXPECT_EQ(d.keymap2, d.keymap1);
    EXPECT_EQ(d.modmap1, block_text(d.imported, "Modmap name:"));
    EXPECT_EQ(d.modmap2, d.modmap1);
}

INSTANTIATE_TEST_SUITE_P(Kbdimport, RoundTrip, ::testing::ValuesIn(layouts),
                         [](const auto& info) { return std::string(info.param.what); });

// Rows kbdimport shortened to fit kbdtool's line still compile to the
// same keysyms.
TEST(RoundTripLongRows, ShortenedRowsCompile)
{
    for (const auto& l : layouts) {
        // Only layouts marked long_rows are run here.
        if (!l.long_rows) continue;
        testkit::TempDir dir;
        auto imported = kbdimport(layout_args(l));
        ASSERT_EQ(imported.status, 0) << imported.err;
        testkit::write_file(dir.file("import.src"), imported.out);
        ASSERT_NO_FATAL_FAILURE(change(dir, {"-s", "import.src"}));
        ASSERT_NO_FATAL_FAILURE(change(dir, {"-m", "import.src"}));
        Imported want = parse(imported.out);
        // Joining the two dumps lets parse find both blocks, and values are compared rather than
        // text.
        Imported got = parse(kbdtool(dir, {"-d", l.device_name}).out + kbdtool(dir, {"-M", l.device_name}).out);
        EXPECT_EQ(got.columns, want.columns);
        EXPECT_EQ(got.rows, want.rows);
        EXPECT_EQ(got.modifiers, want.modifiers);
    }
}

// Eight columns of long names (XF86MonBrightnessDown ...) make rows longer
// than the 149 characters kbdtool -s reads; kbdtool -d, like kbdimport,
// writes such rows without padding and row comment.
TEST(RoundTripLongRows, DumpOfEightLongColumnsCompilesBack)
{
    for (const auto& l : layouts) {
        if (!l.long_rows) continue;
        Dumps d;
        ASSERT_NO_FATAL_FAILURE(import_and_dump(l, d));
        // The long rows of the dumps must parse to the same keysyms kbdimport wrote.
        EXPECT_EQ(parse(d.keymap1 + d.modmap1).rows, parse(d.imported).rows);
        EXPECT_EQ(d.keymap2, d.keymap1);
        EXPECT_EQ(d.modmap2, d.modmap1);
    }
}

}  // namespace
