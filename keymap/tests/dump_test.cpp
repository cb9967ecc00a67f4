// -d: the exact text of a keymap dump, and reading it back with -s.
#include "fixtures.hpp"

#include <X11/keysym.h>
#include <cstring>
#include <gtest/gtest.h>

using fixtures::kbdtool;

namespace {

// The text between a dump's header lines and its rows: an empty line and two comment lines.
const std::string headings =
    "\n"
    ";Unmodified      Shifted          Alt/Meta      Shift Alt/Meta           Row\n"
    ";----------      -------          --------      ----- --------           ---\n";

// One cell: 17 characters wide unless the text is longer.
std::string cell(const std::string& text)
{
    // Pads to 16 characters and adds one space; text of 16 or more gets only the space. For
    // example, "a" becomes "a" plus 16 spaces, 17 characters in all, and the 27-character
    // Greek_upsilonaccentdieresis becomes 28.
    return text + std::string(text.size() < 16 ? 16 - text.size() : 0, ' ') + " ";
}

// Keeps the run's directory together with its result.
struct Dumped {
    testkit::TempDir dir;
    testkit::RunResult result;
};

// Writes the image as "db" in a new directory and runs kbdtool there with "-k db" put before args.
std::unique_ptr<Dumped> dump(const dbw::Database& db, std::vector<std::string> args)
{
    auto d = std::make_unique<Dumped>();
    testkit::write_file(d->dir.file("db"), db.image());
    args.insert(args.begin(), {"-k", "db"});
    d->result = kbdtool(d->dir, args);
    return d;
}

// Kid 3 has two name records, "first3" before "term"; its six keysyms fill keycodes 8 to 10 at two
// columns. They cover the dump's forms: a named keysym, nameless values in hexadecimal, 0 as
// NoSymbol, a name longer than a cell, and 0x10020ac printed as U20AC. Kid 20005 has one column
// over keycodes 8 and 9.
dbw::Database terminals()
{
    dbw::Database db;
    db.names = std::vector<KeyDeviceNameEntry>{{3, 8, 10, 2, "first3", "fmm"},
                                               {3, 8, 10, 2, "term", "tmm"},
                                               {20005, 8, 9, 1, "gen", "gmm"}};
    db.keymaps = {{3,
                   {XK_a, 0x123456, 0, XK_Greek_upsilonaccentdieresis, 0x10020ac,
                    0x12345678}},
                  {20005, {XK_Escape, XK_F1}}};
    return db;
}

TEST(Dump, ExactText)
{
    // Dumped by the second name of kid 3: the header shows the first.
    auto d = dump(terminals(), {"-d", "term"});
    EXPECT_EQ(d->result.status, 0);
    // Each row ends with two spaces and a comment giving its keycode in hexadecimal. The long name
    // gets the single space its cell gives, then the row comment.
    EXPECT_EQ(d->result.out,
              "Name:        first3  3\n"
              "Modmap:      fmm\n"
              "Min Keycode: 8\n"
              "Max Keycode: 10\n"
              "Columns:     2\n" +
                  headings + cell("a") + cell("0x123456") + "  ;; 0x08\n" + cell("NoSymbol") +
                  "Greek_upsilonaccentdieresis   ;; 0x09\n" + cell("U20AC") +
                  cell("0x12345678") + "  ;; 0x0a\n" + "$\t;; end of data\n");
}

TEST(Dump, RowNumbersAndGeneratedKids)
{
    // args[1] is the name or kid dumped, used to label failures.
    const struct {
        std::vector<std::string> args;
        std::string first_line;
        std::string first_row;
    } cases[] = {
        {{"-d", "3", "-Z"}, "Name:        first3  3\n", "  ;; 0x02\n"},  // kids below 32 from 2
        {{"-d", "gen"}, "Name:        gen\n", "  ;; 0x08\n"},            // no generated kid
        {{"-d", "20005", "-Z"}, "Name:        gen\n", "  ;; 0x00\n"},
    };
    for (const auto& c : cases) {
        auto d = dump(terminals(), c.args);
        EXPECT_EQ(d->result.status, 0) << c.args[1];
        EXPECT_TRUE(d->result.out.starts_with(c.first_line)) << d->result.out;
        // Finds the first row comment; the two characters before it are the spaces that end the
        // row.
        const auto row = d->result.out.find(";; 0x");
        ASSERT_NE(row, std::string::npos);
        EXPECT_EQ(d->result.out.substr(row - 2, c.first_row.size()), c.first_row) << c.args[1];
    }
}

// With no name record, the dump shows NoName for the name and the modmap, four columns, and a
// minimum keycode that depends on the kid.
TEST(Dump, KeymapWithoutNameRecordGetsTheDefaultShape)
{
    const struct {
        int kid;
        int min;
    } cases[] = {{3, 10}, {31, 10}, {32, 8}, {99, 8}, {100, 10}, {200, 10}, {201, 8}};
    dbw::Database db;
    // Eight keysyms make two rows of four, so the maximum keycode is the minimum plus one.
    for (const auto& c : cases)
        db.keymaps.push_back({c.kid, std::vector<Keysym>(8, XK_a)});
    for (const auto& c : cases) {
        auto d = dump(db, {"-d", std::to_string(c.kid)});
        EXPECT_EQ(d->result.status, 0);
        const std::string row = cell("a") + cell("a") + cell("a") + cell("a");
        // The buffer first holds the first row's comment, then the second's.
        char rows[80];
        std::snprintf(rows, sizeof rows, "  ;; 0x%02x\n", c.min);
        std::string second = rows;
        std::snprintf(rows, sizeof rows, "  ;; 0x%02x\n", c.min + 1);
        second = row + second + row + rows;
        EXPECT_EQ(d->result.out, "Name:        NoName  " + std::to_string(c.kid) +
                                     "\nModmap:      NoName\nMin Keycode: " +
                                     std::to_string(c.min) + "\nMax Keycode: " +
                                     std::to_string(c.min + 1) + "\nColumns:     4\n" +
                                     headings + second + "$\t;; end of data\n")
            << c.kid;
    }
}

TEST(Dump, RowsNeverRunPastTheBlock)
{
    // Columns that do not divide the block end in a short row; columns
    // without a usable count give one keysym a row.
    const struct {
        int columns;
        std::string rows;
    } cases[] = {
        {4, cell("a") + cell("b") + cell("c") + cell("d") + "  ;; 0x08\n" + cell("e") +
                cell("f") + "  ;; 0x09\n"},
        {0, cell("a") + "  ;; 0x08\n" + cell("b") + "  ;; 0x09\n" + cell("c") + "  ;; 0x0a\n" +
                cell("d") + "  ;; 0x0b\n" + cell("e") + "  ;; 0x0c\n" + cell("f") +
                "  ;; 0x0d\n"},
    };
    for (const auto& c : cases) {
        dbw::Database db;
        // The record claims keycodes 8 to 9, while the keymap has six keysyms.
        db.names = std::vector<KeyDeviceNameEntry>{{9, 8, 9, c.columns, "odd", "m"}};
        db.keymaps = {{9, {XK_a, XK_b, XK_c, XK_d, XK_e, XK_f}}};
        auto d = dump(db, {"-d", "odd"});
        EXPECT_EQ(d->result.status, 0);
        const auto start = d->result.out.find(headings);
        ASSERT_NE(start, std::string::npos) << d->result.out;
        // With four columns, the six keysyms make one full row and one row of two. With 0 columns
        // each keysym is a row, and row numbers run on to 0x0d, past the record's maximum keycode
        // 9.
        EXPECT_EQ(d->result.out.substr(start + headings.size()), c.rows + "$\t;; end of data\n")
            << c.columns;
    }
}

// An argument that starts with a digit is a kid, so "42abc" dumps kid 42. "-5" starts with a minus
// and matches the name "-5", whose record has kid 42. The empty argument dumps kid 0.
TEST(Dump, ArgumentIsAKidWhenItBeginsWithADigit)
{
    dbw::Database db;
    db.names = std::vector<KeyDeviceNameEntry>{{0, 8, 9, 1, "zero", "m"},
                                               {42, 8, 9, 1, "-5", "m"}};
    db.keymaps = {{0, {1, 2}}, {42, {3, 4}}};
    const struct {
        std::string arg;
        std::string first_line;
    } cases[] = {{"42abc", "Name:        -5  42\n"},
                 {"-5", "Name:        -5  42\n"},
                 {"", "Name:        zero  0\n"}};
    for (const auto& c : cases) {
        auto d = dump(db, {"-d", c.arg});
        EXPECT_EQ(d->result.status, 0) << c.arg;
        EXPECT_TRUE(d->result.out.starts_with(c.first_line)) << c.arg << ": " << d->result.out;
    }
}

TEST(Dump, Failures)
{
    // A kid with no name record shows an empty name. A kid beyond the int range shows as
    // 2147483647.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-d", "nosuch"}, "Key device \"nosuch\" not found!\n"},
        {{"-d", "42"}, "Could not read keymap for \"\" (42)!\n"},
        // 2^32 + 3: not kid 3, which the database holds.
        {{"-d", "4294967299"}, "Could not read keymap for \"\" (2147483647)!\n"},
        {{"-d", "nokeymap"}, "Could not read keymap for \"nokeymap\" (77)!\n"},
        {{"-d", "3", "-k", "missing"}, "Can't open \"missing\"!\n"},
        {{"-d", "3", "-k", "src"}, "\"src\" is not a keymap database file!\n"},
    };
    for (const auto& c : cases) {
        testkit::TempDir dir;
        auto db = terminals();
        // Kid 77 has a name record but no keymap.
        db.names->push_back({77, 8, 9, 1, "nokeymap", "m"});
        testkit::write_file(dir.file("db"), db.image());
        // A text file, used where a database is expected.
        testkit::write_file(dir.file("src"), "text\n");
        auto args = c.args;
        // The prepended "-k db" comes first, so a case's own -k names the file that is opened.
        args.insert(args.begin(), {"-k", "db"});
        auto r = kbdtool(dir, args);
        EXPECT_EQ(r.status, 1) << c.out;
        EXPECT_EQ(r.out, c.out);
    }
}

// A dump read back with -s gives the same keymap and record; only their
// places in the file change.
TEST(Dump, ReadsBackAsTheSameKeymap)
{
    // Only term and gen are named, so the dump of term shows term itself.
    const KeyDeviceNameEntry term{3, 8, 10, 2, "term", "tmm"};
    const KeyDeviceNameEntry gen{20005, 8, 9, 1, "gen", "gmm"};
    const auto keymaps = terminals().keymaps;
    dbw::Database db;
    db.names = std::vector<KeyDeviceNameEntry>{term, gen};
    db.keymaps = keymaps;
    const struct {
        const char* name;
        std::vector<KeyDeviceNameEntry> names;
        std::vector<dbw::Keymap> keymaps;
    } cases[] = {{"term", {gen, term}, keymaps}, {"gen", {term, gen}, {keymaps[1], keymaps[0]}}};
    for (const auto& c : cases) {
        testkit::TempDir dir;
        testkit::write_file(dir.file("db"), db.image());
        auto dumped = kbdtool(dir, {"-k", "db", "-d", c.name});
        ASSERT_EQ(dumped.status, 0);
        testkit::write_file(dir.file("src"), dumped.out);
        auto compiled = kbdtool(dir, {"-k", "db", "-s", "src"});
        // Reading back a keymap that exists is reported but not refused.
        EXPECT_EQ(compiled.out, "Keymap \"" + std::string(c.name) + "\" exists, hope thats OK.\n");
        ASSERT_EQ(compiled.status, 0);
        dbw::Database expect;
        // The read-back name record goes after the other one, while the read-back keymap comes
        // first.
        expect.names = c.names;
        expect.keymaps = c.keymaps;
        EXPECT_EQ(testkit::read_file(dir.file("db.new")), expect.image()) << c.name;
    }
}

// Rows of long names would be longer than the line -s reads: they lose
// their padding and row comment, and where that is not enough their
// longest names give way to hexadecimal. A long name in the header is
// single-spaced. Every other line keeps its form, and the dump reads back.
TEST(Dump, LongRowsStayWithinTheLine)
{
    const std::string name(140, 'n');
    const Keysym longest = XK_Greek_upsilonaccentdieresis;  // 27 characters
    dbw::Database db;
    // Kid 5 spans keycodes 8 to 10 at eight columns, giving three rows of eight.
    db.names = std::vector<KeyDeviceNameEntry>{{5, 8, 10, 8, name, "m"}};
    db.keymaps = {{5, std::vector<Keysym>(8, XK_a)}};
    auto& keysyms = db.keymaps[0].keysyms;
    keysyms.insert(keysyms.end(), 8, XK_Greek_alphaaccent);  // 17 characters
    keysyms.insert(keysyms.end(), 8, longest);

    testkit::TempDir dir;
    testkit::write_file(dir.file("db"), db.image());
    auto dumped = kbdtool(dir, {"-k", "db", "-d", "5"});
    ASSERT_EQ(dumped.status, 0);
    // The row of eight "a" keeps its padding and comment. The Greek_alphaaccent row drops both and
    // is single-spaced.
    std::string padded_row, alpha_row = "Greek_alphaaccent";
    for (int i = 0; i < 8; ++i)
        padded_row += cell("a");
    for (int i = 1; i < 8; ++i)
        alpha_row += " Greek_alphaaccent";
    char hex[16];
    // The longest keysym's value in lowercase hexadecimal, prefixed with 0x.
    std::snprintf(hex, sizeof hex, "0x%x", longest);
    std::string hex_row = hex;
    for (int i = 1; i < 8; ++i)
        hex_row += i < 4 ? " " + hex_row.substr(0, std::strlen(hex)) : " Greek_upsilonaccentdieresis";
    EXPECT_EQ(dumped.out, "Name: " + name + " 5\n"
                          "Modmap:      m\nMin Keycode: 8\nMax Keycode: 10\nColumns:     8\n" +
                              headings + padded_row + "  ;; 0x08\n" + alpha_row + "\n" + hex_row +
                              "\n$\t;; end of data\n");

    testkit::write_file(dir.file("src"), dumped.out);
    auto compiled = kbdtool(dir, {"-k", "db", "-s", "src"});
    EXPECT_EQ(compiled.status, 0) << compiled.out;
    // With one record and one keymap, reading back leaves the image exactly as before.
    EXPECT_EQ(testkit::read_file(dir.file("db.new")), db.image());
}

}  // namespace
