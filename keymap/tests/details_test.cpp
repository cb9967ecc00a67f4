// -e and -E: enhancement source, the exact dump, the bytes of the new file.
#include "compile.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace {

using fixtures::ErrorCase;

using fixtures::compile;

// Sources and dumps write this keysym by its digits, 0x1234567, because it has no name. nameless +
// 1 prints the same way, as 0x1234568.
constexpr Keysym nameless = 0x1234567;  // no keysym name for it

// A block's name and header lines with the four counts.
std::string header(const std::string& name, int leds, int toggles, int nonrepeat, int numeric)
{
    // The fixed lines hold the values from_header sets, in the one order the reader accepts. The
    // setup mask is written in hexadecimal (0x4) and the reset mask in decimal (12), so both
    // number forms get read.
    return "Name: " + name +
           "\nKeyboard Name: kb\nIftype: 1\nLanguage: 2\nLayout: 3\n"
           "Setupkey: F3\nResetkey: Pause\nNumlockkey: Num_Lock\n"
           "Setupkey Mask: 0x4\nResetkey Mask: 12\n"
           "No. of LEDs: " + std::to_string(leds) +
           "\nNo. of Toggle Keys: " + std::to_string(toggles) +
           "\nNo. of Nonrepeat Keys: " + std::to_string(nonrepeat) +
           "\nNo. of Numericpad Keys: " + std::to_string(numeric) + "\n";
}

// The record a block of header(name, 0, 0, 0, 0) gives.
DetailsEntry from_header(const std::string& name)
{
    // The counts and maps stay as dbw::details makes them. Since header's all-zero counts must
    // compare equal to this record, those defaults have to be zero counts and empty maps.
    DetailsEntry d = dbw::details(name, "kb");
    d.iftype = 1;
    d.language = 2;
    d.layout = 3;
    d.setup_key = XK_F3;
    d.reset_key = XK_Pause;
    d.numlock_key = XK_Num_Lock;
    // The header line writes it as 0x4, which reads as the number 4.
    d.setup_key_mask = 4;
    d.reset_key_mask = 12;
    return d;
}

// The source holds two blocks. "usd" is already the first loaded record and is replaced where it
// stands; "fresh" is new and goes after the loaded records.
TEST(Details, AddsNewAndOverwritesLoadedInPlace)
{
    auto db = fixtures::several_devices();
    // What the old record held beyond the new counts must not survive.
    auto& old = db.details->front();
    // Every slot filled below lies past the new block's counts of 5 LEDs, 2 toggle, 9 nonrepeat
    // and 3 numeric keys. The LED count of 256 exceeds all of them.
    old.num_leds = 256;
    old.led_map.fill(9);
    old.toggle_map[50] = {XK_a, 1, 2, 3};
    old.nonrepeat_map[100] = XK_b;
    old.numeric_map[255] = XK_c;

    // Traced through the source: Language -1 stays negative, NoSymbol as Numlockkey gives 0, and
    // the mask 0x10 reads as 16. The five LEDs take one full line and one line of a single value.
    // 0xff7f as a toggle keysym reads as Num_Lock. The ninth nonrepeat keysym is Super_L, and the
    // rest of its line is dropped. The third numeric entry is the unknown name, and KP_3 falls
    // past the count of 3.
    auto run = compile(db.image(), "-e",
                       "; enhancement data\n"
                       "Name: usd\n"
                       "Keyboard Name: US_101\n"
                       "Iftype: 2\n"
                       "; skipped lines may stand between the header lines\n"
                       "Language: -1\n"
                       "Layout: 101\n"
                       "Setupkey: F3\n"
                       "Resetkey: 0x1234567\n"
                       "Numlockkey: NoSymbol\n"
                       "Setupkey Mask: 0x10\n"
                       "Resetkey Mask: 16\n"
                       "No. of LEDs: 5\n"
                       "No. of Toggle Keys: 2\n"
                       "No. of Nonrepeat Keys: 9\n"
                       "No. of Numericpad Keys: 3\n"
                       "1 2 3 4\n"
                       "-5\n"
                       "Caps_Lock 65 1 0\n"
                       "0xff7f 76 2 -1\n"
                       "Shift_L Shift_R Control_L Control_R\n"
                       "Alt_L Alt_R Meta_L Meta_R\n"
                       "Super_L NoSymbol NoSymbol NoSymbol   ; beyond the count: dropped\n"
                       "KP_0 KP_1 NotAKeysym KP_3\n"
                       "$\n" +
                           header("fresh", 0, 0, 0, 0) + "$\n");
    // The conversion warning is printed, but the run still ends with status 0 and writes the file.
    EXPECT_EQ(run->result.out,
              "\"usd\" already exists, overwriting.\n"
              "Might not be correct:  \"NotAKeysym\" converted to NoSymbol.\n");
    EXPECT_EQ(run->result.status, 0);

    // The expected database starts as a copy of the loaded one, so every other record and table
    // must come out unchanged.
    auto expect = db;
    DetailsEntry& d = expect.details->front();
    // Assigning from a fresh record means no slot the old record filled above survives in the
    // expectation.
    d = dbw::details("usd", "US_101");
    d.iftype = 2;
    d.language = -1;
    d.layout = 101;
    d.setup_key = XK_F3;
    d.reset_key = nameless;
    // NoSymbol is keysym 0.
    d.numlock_key = 0;
    d.setup_key_mask = 16;
    d.reset_key_mask = 16;
    d.num_leds = 5;
    d.num_toggle_keys = 2;
    d.num_nonrepeat_keys = 9;
    d.num_numericpad_keys = 3;
    std::copy_n(std::begin({1, 2, 3, 4, -5}), 5, d.led_map.begin());
    d.toggle_map[0] = {XK_Caps_Lock, 65, 1, 0};
    // 0xff7f read by its digits is the keysym value of Num_Lock.
    d.toggle_map[1] = {XK_Num_Lock, 76, 2, -1};
    const Keysym nonrepeat[] = {XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L,
                                XK_Alt_R,   XK_Meta_L,  XK_Meta_R,    XK_Super_L};
    // Nine keysyms come from three source lines; the rest of nonrepeat_map keeps the fresh
    // record's contents.
    std::copy(std::begin(nonrepeat), std::end(nonrepeat), d.nonrepeat_map.begin());
    // numeric_map[2] is left as the fresh record has it, which matches the unknown name converted
    // to NoSymbol.
    d.numeric_map[0] = XK_KP_0;
    d.numeric_map[1] = XK_KP_1;
    // The new block comes after the loaded records.
    expect.details->push_back(from_header("fresh"));
    EXPECT_EQ(run->new_file(), expect.image());
}

// LED lines as the dump writes them and as people write them: the last
// line may stop at the count, or go on past it with values, or anything,
// that have no slot and are dropped.
struct LedCase {
    // The suffix of the instantiated test's name.
    const char* what;
    // The No. of LEDs written into the header.
    int count;
    std::string lines;
    // What the first led_map slots must hold after the run; slots past them stay as from_header
    // leaves them.
    std::vector<int> values;
};

class LedLines : public ::testing::TestWithParam<LedCase> {};

TEST_P(LedLines, FillTheirSlots)
{
    const LedCase& c = GetParam();
    // The block is named "n", a name the fixture does not hold, so no overwrite message is
    // expected.
    auto run = compile(fixtures::several_devices().image(), "-e", header("n", c.count, 0, 0, 0) + c.lines + "$\n");
    EXPECT_EQ(run->result.out, "");
    ASSERT_EQ(run->result.status, 0);
    auto expect = fixtures::several_devices();
    DetailsEntry d = from_header("n");
    d.num_leds = c.count;
    std::copy(c.values.begin(), c.values.end(), d.led_map.begin());
    expect.details->push_back(d);
    EXPECT_EQ(run->new_file(), expect.image());
}

// In value_past_the_count, the second line is padded with zeros the way the dump pads it. In
// word_past_the_count and fifth_value_unread, a word that is not a number sits where no slot is
// left, so it is never read as a number.
INSTANTIATE_TEST_SUITE_P(
    Kbdtool, LedLines,
    ::testing::Values(LedCase{"last_line_at_the_count", 7, "1 2 3 4\n5 6 7\n", {1, 2, 3, 4, 5, 6, 7}},
                      LedCase{"word_past_the_count", 3, "1 2 3 x\n", {1, 2, 3}},
                      LedCase{"value_past_the_count", 6, "1 2 3 4\n-5 6 0 0\n", {1, 2, 3, 4, -5, 6}},
                      LedCase{"fifth_value_unread", 4, "1 2 3 4 x\n", {1, 2, 3, 4}}),
    [](const auto& info) { return std::string(info.param.what); });

// Overwriting a loaded record, with no new one, must write the table
// afresh rather than copy the old block.
TEST(Details, OverwritingOnlyALoadedRecordRewritesTheTable)
{
    // The block's name is the first loaded record's, and the source has no other block.
    const auto db = fixtures::several_devices();
    auto run = compile(db.image(), "-e", header("usd", 0, 0, 0, 0) + "$\n");
    EXPECT_EQ(run->result.out, "\"usd\" already exists, overwriting.\n");
    EXPECT_EQ(run->result.status, 0);
    auto expect = db;
    // The whole record is replaced, counts and maps included. The expected image is built from
    // records, not copied from the old file.
    expect.details->front() = from_header("usd");
    EXPECT_EQ(run->new_file(), expect.image());
}

// A command that leaves the enhancement data alone writes its block as
// every rewrite lays it out, also when the old file laid it out otherwise.
TEST(Details, UnchangedTableIsWrittenInTheRewritesLayout)
{
    // The second call runs -e with a source that adds a block; the lambda applies the same change
    // to the expected database.
    fixtures::expect_table_rewritten_in_own_layout(KID_DETAILS);
    fixtures::expect_table_rewritten_in_own_layout(
        KID_DETAILS, {"-e", header("fresh", 0, 0, 0, 0) + "$\n",
                      [](dbw::Database& db) { db.details->push_back(from_header("fresh")); }});
}

// Each field takes a form the dump writes specially: setup key 0 as NoSymbol, a nameless keysym in
// hexadecimal, and reset mask -1 as 0xffffffff. It also covers a name longer than its column
// (Pointer_EnableKeys), followed by one space, the keysym named "1", and an empty numeric map that
// shows only its heading.
DetailsEntry round_trip_record()
{
    DetailsEntry d = dbw::details("rt", "kb");
    d.iftype = 1;
    d.language = 3;
    d.layout = 102;
    d.setup_key = 0;
    d.reset_key = nameless;
    d.numlock_key = XK_Num_Lock;
    d.setup_key_mask = 4;
    d.reset_key_mask = -1;
    d.num_leds = 5;
    std::copy_n(std::begin({1, 2, 3, 4, -5}), 5, d.led_map.begin());
    d.num_toggle_keys = 2;
    d.toggle_map[0] = {XK_Caps_Lock, 65, 1, 0};
    d.toggle_map[1] = {nameless, 7, -8, 9};
    d.num_nonrepeat_keys = 5;
    const Keysym nonrepeat[] = {XK_Shift_L, 0, nameless + 1, XK_Pointer_EnableKeys, XK_1};
    std::copy(std::begin(nonrepeat), std::end(nonrepeat), d.nonrepeat_map.begin());
    d.num_numericpad_keys = 0;
    return d;
}

TEST(Details, DumpIsExactAndCompilesBackIntoANewDatabase)
{
    dbw::Database db;
    // The database holds only the details table, so the compiled result can be compared with the
    // image of a new database.
    db.details = std::vector<DetailsEntry>{round_trip_record()};
    testkit::TempDir dir;
    auto r = fixtures::on_image(dir, db.image(), {"-E", "rt"});
    EXPECT_EQ(r.status, 0);
    // A toggle keysym without a name is written in hexadecimal like the
    // other maps', so that it reads back; one-digit names such as "1" too.
    const std::string expect =
        "Name:                   rt\n"
        "Keyboard Name:          kb\n"
        "Iftype:                 1\n"
        "Language:               3\n"
        "Layout:                 102\n"
        "Setupkey:               NoSymbol\n"
        "Resetkey:               0x1234567\n"
        "Numlockkey:             Num_Lock\n"
        "Setupkey Mask:          0x4\n"
        "Resetkey Mask:          0xffffffff\n"
        "No. of LEDs:            5\n"
        "No. of Toggle Keys:     2\n"
        "No. of Nonrepeat Keys:  5\n"
        "No. of Numericpad Keys:  0\n"
        ";LED Map                  \n"
        "1             2             3             4             \n"
        "-5            0             0             0             \n"
        ";Toggle Keymap                  \n"
        "Caps_Lock        65             1              0             \n"
        "0x1234567        7              -8             9             \n"
        ";Nonrepeat Keymap                  \n"
        "Shift_L          NoSymbol         0x1234568        Pointer_EnableKeys \n"
        "1                NoSymbol         NoSymbol         NoSymbol         \n"
        ";Numeric Keymap                  \n"
        "$\t;; end of data\n";
    // Five LEDs fill one line of four plus a second line padded with zeros. Five nonrepeat keysyms
    // fill one line of four plus a second padded with NoSymbol.
    EXPECT_EQ(r.out, expect);

    // std::nullopt gives no existing database. The run reports that, creates one and still exits
    // 0.
    auto run = compile(std::nullopt, "-e", r.out);
    EXPECT_EQ(run->result.out,
              "Can't open \"db\"!\nI'm assuming it doesn't exist yet, I'll create something.\n");
    EXPECT_EQ(run->result.status, 0);
    // The new database equals the one built from the record alone, so the dump lost nothing.
    EXPECT_EQ(run->new_file(), db.image());
    // Dumping the record from the new file yields the very same text.
    EXPECT_EQ(fixtures::kbdtool(run->dir, {"-k", "db.new", "-E", "rt"}).out, expect);
}

// Names too long for the padded header lines are written single-spaced,
// so that -e reads them back whole.
TEST(Details, LongNamesStayWithinTheLine)
{
    // The names are 140 and 130 characters, longer than the padded header lines allow.
    const std::string name(140, 'n'), keyboard(130, 'k');
    dbw::Database db;
    db.details = std::vector<DetailsEntry>{dbw::details(name, keyboard)};
    testkit::TempDir dir;
    auto r = fixtures::on_image(dir, db.image(), {"-E", name});
    EXPECT_EQ(r.status, 0);
    // The two long lines are single-spaced, while the next header line keeps its padding.
    EXPECT_TRUE(r.out.starts_with("Name: " + name + "\nKeyboard Name: " + keyboard +
                                  "\nIftype:                 0\n"))
        << r.out;
    auto run = compile(std::nullopt, "-e", r.out);
    EXPECT_EQ(run->result.status, 0) << run->result.out;
    EXPECT_EQ(run->new_file(), db.image());
}

class DetailsError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DetailsError, NothingIsWritten)
{
    // Each case's source is compiled with -e and must be refused with the given final message.
    fixtures::expect_refused("-e", GetParam(), "Errors, details table not updated.\n");
}

// Builds n blocks named d0, d1 and so on, with no maps. Their names never clash, so only their
// number can be refused.
std::string many_new_blocks(int n)
{
    std::string source;
    for (int i = 0; i < n; ++i)
        source += header("d" + std::to_string(i), 0, 0, 0, 0) + "$\n";
    return source;
}

// Replaces the first occurrence of from. from must occur in text, because replace at npos throws
// std::out_of_range.
std::string with_line(std::string text, const std::string& from, const std::string& to)
{
    return text.replace(text.find(from), from.size(), to);
}

// One character past the 49 a token may have.
const std::string long_token(50, 'x');

// The counts accept 0 to 256 inclusive, so 257 and -1 are the first values out. A map line holding
// only a tab is a syntax error, not a skipped line. In too_many_map_lines, four LEDs take one row,
// so a second row before "$" is one too many. In cut_off_in_header, the overwrite message comes
// before the error because "usd" is already loaded. The 201 blocks exceed the limit of 200 new
// ones per file.
INSTANTIATE_TEST_SUITE_P(
    Kbdtool, DetailsError,
    ::testing::Values(
        // A loaded record must not keep its old maps under a new header.
        ErrorCase{"cut_off_in_header", "Name: usd\nKeyboard Name: x\nIftype: 1\n",
                  "\"usd\" already exists, overwriting.\n"
                  "\"usd\":  the file ends before the \"$\" line of its block!\n"},
        ErrorCase{"cut_off_in_maps", header("n", 4, 1, 0, 0) + "1 2 3 4\n",
                  "\"n\":  the file ends before the \"$\" line of its block!\n"},
        ErrorCase{"header_lines_out_of_order",
                  with_line(header("n", 0, 0, 0, 0), "Iftype: 1\nLanguage: 2\n",
                            "Language: 2\nIftype: 1\n") + "$\n",
                  "\"n\":  Syntax error reading keymap header info.\n"},
        ErrorCase{"name_line_without_name",
                  with_line(header("n", 0, 0, 0, 0), "Name: n", "Name:") + "$\n",
                  "\"\":  Syntax error reading keymap header info.\n"},
        ErrorCase{"count_above_256", header("n", 257, 0, 0, 0) + "$\n",
                  "\"n\":  No. of LEDs (257) out of range [0,256]!\n"},
        ErrorCase{"count_below_0", header("n", 0, -1, 0, 0) + "$\n",
                  "\"n\":  No. of Toggle Keys (-1) out of range [0,256]!\n"},
        // Each LED line fills its own four slots; a short one is refused
        // rather than shift the next line's values.
        ErrorCase{"led_line_short_of_four", header("n", 7, 0, 0, 0) + "1 2 3\n4 5 6 7\n$\n",
                  "1 2 3\n\n****Syntax error\n"},
        ErrorCase{"last_led_line_short_of_the_count", header("n", 7, 0, 0, 0) + "1 2 3 4\n5 6\n$\n",
                  "5 6\n\n****Syntax error\n"},
        ErrorCase{"nonrepeat_keys_missing", header("n", 0, 0, 2, 0) + "Shift_L\n$\n",
                  "\"n\": Too few entries in the nonrepeat keymap!  Expected 2, got 1.\n"},
        ErrorCase{"toggle_values_missing", header("n", 0, 1, 0, 0) + "Caps_Lock 65\n$\n",
                  "Caps_Lock 65\n\n****Syntax error\n"},
        ErrorCase{"toggle_value_not_a_number", header("n", 0, 1, 0, 0) + "Caps_Lock 65 one 0\n$\n",
                  "\"n\":  \"one\" is not a number!\n"},
        ErrorCase{"led_value_not_a_number", header("n", 2, 0, 0, 0) + "1 0x2\n$\n",
                  "\"n\":  \"0x2\" is not a number!\n"},
        ErrorCase{"mask_not_a_number",
                  with_line(header("n", 0, 0, 0, 0), "Mask: 12", "Mask: 12k") + "$\n",
                  "\"n\":  \"12k\" is not a number!\n"},
        ErrorCase{"hex_keysym_without_digits", header("n", 0, 0, 0, 1) + "0x\n$\n",
                  "\"n\":  \"0x\" is not a keysym!\n"},
        ErrorCase{"hex_keysym_with_bad_digit",
                  with_line(header("n", 0, 0, 0, 0), "Setupkey: F3", "Setupkey: 0xffg") + "$\n",
                  "\"n\":  \"0xffg\" is not a keysym!\n"},
        ErrorCase{"hex_keysym_beyond_32_bits", header("n", 0, 0, 1, 0) + "0x100000000\n$\n",
                  "\"n\":  \"0x100000000\" is not a keysym!\n"},
        ErrorCase{"token_of_50_characters", header("n", 0, 0, 1, 0) + long_token + "\n$\n",
                  "\"n\":  token \"" + long_token + "\" is longer than 49 characters!\n"},
        ErrorCase{"too_many_map_lines", header("n", 4, 0, 0, 0) + "1 2 3 4\n5 6 7 8\n$\n",
                  "\"n\": Wrong number of detail maps!  Expected 1 rows, got 2.\n"},
        ErrorCase{"line_without_field", header("n", 4, 0, 0, 0) + "\t\n1 2 3 4\n$\n",
                  "\t\n\n****Syntax error\n"},
        ErrorCase{"new_name_twice", header("n", 0, 0, 0, 0) + "$\n" + header("n", 0, 0, 0, 0) + "$\n",
                  "\"n\":  named more than once in \"src\"!\n"},
        ErrorCase{"201_new_blocks", many_new_blocks(201),
                  "\"src\":  more than 200 new enhancement data blocks in one file!\n"}),
    [](const auto& info) { return std::string(info.param.what); });

// 200 new blocks is the most that is still accepted. With the fixture's one record, the table then
// holds 201.
TEST(Details, TwoHundredNewBlocksFitOneRun)
{
    auto run = compile(fixtures::several_devices().image(), "-e", many_new_blocks(200));
    EXPECT_EQ(run->result.status, 0) << run->result.out;
    const auto image = run->new_file();
    const auto e = dbw::entry(image, KID_DETAILS);
    // The block's first 32-bit word is its record count.
    EXPECT_EQ(dbw::u32_at(image, e.offset), 201u);
    // The block's size is the two leading words, plus the number of bytes the second word gives,
    // plus 7224 bytes for each record.
    EXPECT_EQ(e.size, 8 + dbw::u32_at(image, e.offset + 4) + 201 * 7224);
}

TEST(Details, DumpFailures)
{
    testkit::TempDir dir;
    // The fresh directory has no db file, so the run fails with status 1.
    auto r = fixtures::kbdtool(dir, {"-k", "db", "-E", "usd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Can't open \"db\"!\n");

    // "us" is the start of "usd" but is not found, so names only match whole.
    r = fixtures::on_image(dir, fixtures::several_devices().image(), {"-E", "us"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Key device \"us\" not found!\n");
}

}  // namespace

namespace {

// The demo's sample sources compile onto the sample database; the modmap
// source is written in the dump's own form.
TEST(Samples, SourcesCompileOntoTheSampleDatabase)
{
    // The directory of the sample files, given by the build.
    const std::string samples = SAMPLES_DIR;
    testkit::TempDir dir;
    testkit::write_file(dir.file("db"), testkit::read_file(samples + "/xtkeymap_DB"));
    // Each run writes db.new, and the rename makes it the db the next command reads. The three
    // sources are thus applied one on top of another.
    for (const auto& [flag, source] : {std::pair{"-m", "/modmaps/pc105.txt"},
                                       std::pair{"-e", "/details/pc105.txt"},
                                       std::pair{"-w", "/what.txt"}}) {
        auto r = fixtures::kbdtool(dir, {"-k", "db", flag, samples + source});
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_EQ(r.out, "") << flag;
        ASSERT_EQ(std::rename(dir.file("db.new").c_str(), dir.file("db").c_str()), 0);
    }
    std::string modmap = testkit::read_file(samples + "/modmaps/pc105.txt");
    // The dump starts at the "Modmap name:" line, so whatever the sample has before that line is
    // dropped before comparing.
    modmap.erase(0, modmap.find("Modmap name:"));
    EXPECT_EQ(fixtures::kbdtool(dir, {"-k", "db", "-M", "pc105_mm"}).out, modmap);
    // Only the status is checked for the enhancement dump.
    EXPECT_EQ(fixtures::kbdtool(dir, {"-k", "db", "-E", "pc105_enh"}).status, 0);
}

}  // namespace
