// -s: the keymap source, its messages and the exact bytes of the new file.
#include "compile.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using fixtures::kbdtool;

namespace {

using fixtures::ErrorCase;

// Runs -s with the source on a database image (none: no database); checks
// that the database itself was left alone.
std::unique_ptr<fixtures::CompileRun> run_keymaps(const std::optional<std::string>& image,
                                                  const std::string& source)
{
    return fixtures::compile(image, "-s", source);
}

// One keymap block of source text.
std::string block(const std::string& name_line, const std::string& modmap, int min, int max,
                  int columns, const std::string& rows)
{
    return "Name: " + name_line + "\nModmap: " + modmap + "\nMin Keycode: " +
           std::to_string(min) + "\nMax Keycode: " + std::to_string(max) +
           "\nColumns: " + std::to_string(columns) + "\n" + rows + "$\n";
}

const std::string missing = "Can't open \"db\"!\nI'm assuming it doesn't exist yet, I'll create something.\n";

TEST(Keymaps, CreatesDatabaseOfTheSmallestKeymap)
{
    // kid 5, keycodes 8 to 10, 2 columns, names of 3 and 2 characters:
    // 111 bytes, blocks back to back.
    auto run = run_keymaps(std::nullopt, block("abc 5", "mm", 8, 10, 2, "a A\nb B\nc C\n"));
    EXPECT_EQ(run->result.out, missing);
    EXPECT_EQ(run->result.status, 0);
    const std::string file = run->new_file();
    EXPECT_EQ(file.size(), 111u);
    dbw::Database expect;
    expect.names = std::vector<KeyDeviceNameEntry>{{5, 8, 10, 2, "abc", "mm"}};
    expect.keymaps = {{5, {XK_a, XK_A, XK_b, XK_B, XK_c, XK_C}}};
    EXPECT_EQ(file, expect.image());
}

TEST(Keymaps, SourceTextForms)
{
    // Text outside blocks, comments, skipped lines between the header
    // lines, header keywords with and without blanks, every token form.
    const std::string source =
        "any text before the first block is ignored\n"
        "; so are comments\n"
        "Name:first\n"
        "  an indented line is skipped\n"
        "Modmap:\tfmm ; a comment tail\n"
        "MinKeycode:8\n"
        "Max   Keycode: 9\n"
        "; between header lines\n"
        "Columns: 3\n"
        "a 0x41 NoSymbol ;; 0x08\n"
        "\tU20AC 0xff 0x1000492\n"
        "$ end line with a comment\n"
        "ignored between blocks\n" +
        block("second 7", "smm", 10, 11, 1, "Escape\nF1\n") +
        block("third", "tmm", 8, 9, 1, "space\nReturn\n");
    auto run = run_keymaps(std::nullopt, source);
    EXPECT_EQ(run->result.out, missing);
    EXPECT_EQ(run->result.status, 0);
    dbw::Database expect;
    expect.names = std::vector<KeyDeviceNameEntry>{{20000, 8, 9, 3, "first", "fmm"},
                                                   {7, 10, 11, 1, "second", "smm"},
                                                   {20001, 8, 9, 1, "third", "tmm"}};
    expect.keymaps = {{20000, {XK_a, 0x41, 0, 0x10020ac, 0xff, 0x1000492}},
                      {7, {XK_Escape, XK_F1}},
                      {20001, {XK_space, XK_Return}}};
    EXPECT_EQ(run->new_file(), expect.image());
}

TEST(Keymaps, TokensWithoutAKeysymWarnAndGiveNoSymbol)
{
    const std::string long_name(60, 'q');
    const std::string long_hex = "0x" + std::string(60, '0') + "41";
    auto run = run_keymaps(std::nullopt,
                           block("w 3", "m", 8, 11, 2,
                                 "nosuchkeysym 0x\n" + long_name + " " + long_hex +
                                     "\n0x100000000 0xzz\n0x42zz NoSymbol\n"));
    EXPECT_EQ(run->result.out,
              missing + "Might not be correct:  \"nosuchkeysym\" converted to NoSymbol.\n"
                        "Might not be correct:  \"0x\" converted to NoSymbol.\n"
                        "Might not be correct:  \"" + long_name + "\" converted to NoSymbol.\n"
                        "Might not be correct:  \"0x100000000\" converted to NoSymbol.\n"
                        "Might not be correct:  \"0xzz\" converted to NoSymbol.\n");
    EXPECT_EQ(run->result.status, 0);
    dbw::Database expect;
    // Digits after "0x" count up to the first character that is not one.
    expect.names = std::vector<KeyDeviceNameEntry>{{3, 8, 11, 2, "w", "m"}};
    expect.keymaps = {{3, {0, 0, 0, 0x41, 0, 0, 0x42, 0}}};
    EXPECT_EQ(run->new_file(), expect.image());
}

TEST(Keymaps, ReAddingAnExistingNameReplacesItsKeymap)
{
    // "us" (kid 1) has an alias: its kid stays, the new keymap goes to the
    // front, the record to the end, the alias keeps pointing at kid 1.
    const auto db = fixtures::several_devices();
    auto run = run_keymaps(db.image(), block("us", "newmm", 8, 9, 1, "x\ny\n"));
    EXPECT_EQ(run->result.out, "Keymap \"us\" exists, hope thats OK.\n");
    EXPECT_EQ(run->result.status, 0);
    auto expect = db;
    expect.names->erase(expect.names->begin());
    expect.names->push_back({1, 8, 9, 1, "us", "newmm"});
    expect.keymaps = {{1, {XK_x, XK_y}}, db.keymaps[1]};
    EXPECT_EQ(run->new_file(), expect.image());
}

TEST(Keymaps, ReAddingUnderANewKidKeepsBlocksAliasesStillUse)
{
    const auto db = fixtures::several_devices();
    auto run = run_keymaps(db.image(), block("us 30", "usmm", 8, 9, 1, "x\ny\n") +
                                           block("de 31", "demm", 8, 9, 1, "z\nw\n"));
    EXPECT_EQ(run->result.out,
              "Warning!  You are creating a keymap (\"us\")\n"
              "   with two IDs (30 and 1)\n"
              "You should be doing this with name aliasing (the -n option).\n"
              "Warning!  You are creating a keymap (\"de\")\n"
              "   with two IDs (31 and 2)\n"
              "You should be doing this with name aliasing (the -n option).\n");
    EXPECT_EQ(run->result.status, 0);
    // Block 1 stays for the alias; block 2 had no other name and goes.
    auto expect = db;
    expect.names = std::vector<KeyDeviceNameEntry>{(*db.names)[2],
                                                   {30, 8, 9, 1, "us", "usmm"},
                                                   {31, 8, 9, 1, "de", "demm"}};
    expect.keymaps = {{30, {XK_x, XK_y}}, {31, {XK_z, XK_w}}, db.keymaps[0]};
    EXPECT_EQ(run->new_file(), expect.image());
}

// -1 on the Name line is a kid: the existing record's kid differs from it,
// so the run warns of two IDs, drops the old record and gives the keymap a
// generated kid; the alias keeps block 1.
TEST(Keymaps, MinusOneForAnExistingNameIsAKidOfItsOwn)
{
    const auto db = fixtures::several_devices();
    auto run = run_keymaps(db.image(), block("us -1", "newmm", 8, 9, 1, "x\ny\n"));
    EXPECT_EQ(run->result.out,
              "Warning!  You are creating a keymap (\"us\")\n"
              "   with two IDs (-1 and 1)\n"
              "You should be doing this with name aliasing (the -n option).\n");
    EXPECT_EQ(run->result.status, 0);
    auto expect = db;
    expect.names->erase(expect.names->begin());
    expect.names->push_back({20000, 8, 9, 1, "us", "newmm"});
    expect.keymaps.insert(expect.keymaps.begin(), {20000, {XK_x, XK_y}});
    EXPECT_EQ(run->new_file(), expect.image());
}

TEST(Keymaps, NamelessBlockOfTheKidIsReplaced)
{
    auto run = run_keymaps(fixtures::old_style().image(), block("k7 7", "m", 8, 9, 1, "a\nb\n"));
    EXPECT_EQ(run->result.out, "");
    EXPECT_EQ(run->result.status, 0);
    dbw::Database expect;
    expect.names = std::vector<KeyDeviceNameEntry>{{7, 8, 9, 1, "k7", "m"}};
    expect.keymaps = {{7, {XK_a, XK_b}}, {3, {5, 6}}};
    EXPECT_EQ(run->new_file(), expect.image());
}

TEST(Keymaps, GeneratedKidsAvoidEveryKidInUse)
{
    // 20000 has a block, 20001 a name without a block, 20002 is given to
    // a block earlier in the same file.
    dbw::Database db;
    db.names = std::vector<KeyDeviceNameEntry>{{20001, 8, 9, 1, "pending", "m"}};
    db.keymaps = {{20000, {1, 2}}};
    auto run = run_keymaps(db.image(), block("given 20002", "m", 8, 9, 1, "a\nb\n") +
                                           block("made", "m", 8, 9, 1, "c\nd\n") +
                                           block("made2", "m", 8, 9, 1, "e\nf\n"));
    EXPECT_EQ(run->result.out, "");
    auto expect = db;
    expect.names->push_back({20002, 8, 9, 1, "given", "m"});
    expect.names->push_back({20003, 8, 9, 1, "made", "m"});
    expect.names->push_back({20004, 8, 9, 1, "made2", "m"});
    expect.keymaps = {{20002, {XK_a, XK_b}}, {20003, {XK_c, XK_d}}, {20004, {XK_e, XK_f}},
                      {20000, {1, 2}}};
    EXPECT_EQ(run->new_file(), expect.image());
}

TEST(Keymaps, MoreKeymapsThanTheStagingAreaOnceHeld)
{
    std::string source;
    dbw::Database expect;
    expect.names.emplace();
    for (int i = 0; i < 205; ++i) {
        const std::string name = "k" + std::to_string(i);
        source += block(name, "m", 8, 9, 1, "a\nb\n");
        expect.names->push_back({20000 + i, 8, 9, 1, name, "m"});
        expect.keymaps.push_back({20000 + i, {XK_a, XK_b}});
    }
    auto run = run_keymaps(std::nullopt, source);
    EXPECT_EQ(run->result.status, 0) << run->result.out;
    EXPECT_EQ(run->new_file(), expect.image());
}

TEST(Keymaps, SourceWithoutBlocksRewritesTheDatabaseUnchanged)
{
    const auto image = fixtures::several_devices().image();
    auto run = run_keymaps(image, "no blocks here\n");
    EXPECT_EQ(run->result.status, 0);
    EXPECT_EQ(run->result.out, "");
    EXPECT_EQ(run->new_file(), image);
}

class KeymapsError : public ::testing::TestWithParam<ErrorCase> {};

// Every case runs on a database holding "us" (kid 1, with an alias) and
// "de" (kid 2); none may write anything.
TEST_P(KeymapsError, NothingIsWritten)
{
    fixtures::expect_refused("-s", GetParam(), "Errors, keysym table not updated.\n");
}

const std::string good = block("good 40", "m", 8, 9, 1, "a\nb\n");

INSTANTIATE_TEST_SUITE_P(
    Kbdtool, KeymapsError,
    ::testing::Values(
        // A cut-off block would otherwise drop the old keymap it replaces.
        ErrorCase{"cut_off_in_rows", good + "Name: us\nModmap: m\nMin Keycode: 8\n"
                                            "Max Keycode: 9\nColumns: 1\na\nb\n",
                  "Keymap \"us\" exists, hope thats OK.\n"
                  "\"us\":  End of file before the end line (\"$\") of its keymap!\n"},
        ErrorCase{"cut_off_in_header", "Name: n 50\nModmap: m\n",
                  "\"n\":  Syntax error reading keymap header info.\n"
                  "Key device \"n\":  min keycode (0) is less than 8!\n"
                  "Key device \"n\":  max keycode (0) out of range (0,255]!\n"
                  "Key device \"n\":  columns (0) out of range [1,8]!\n"
                  "\"n\":  End of file before the end line (\"$\") of its keymap!\n"},
        ErrorCase{"header_syntax_reported_once",
                  "Name: n 50\nModmap: m\nMin Keycode: x\nMax Keycode: y\nColumns: 1\n$\n" + good,
                  "\"n\":  Syntax error reading keymap header info.\n"
                  "Key device \"n\":  min keycode (0) is less than 8!\n"
                  "Key device \"n\":  max keycode (0) out of range (0,255]!\n"
                  "\"n\": Wrong number of keysyms!  Expected 1 rows, got 0.\n"},
        ErrorCase{"empty_name_line", "Name:\nModmap: m\nMin Keycode: 8\nMax Keycode: 9\n"
                                     "Columns: 1\na\nb\n$\n",
                  "\"\":  Syntax error reading keymap header info.\n"},
        ErrorCase{"name_twice_in_file", good + good,
                  "Key device \"good\":  named more than once in \"src\"!\n"},
        ErrorCase{"reserved_kid", block("r 19997", "m", 8, 9, 1, "a\nb\n"),
                  "Key device \"r\":  ID 19997 is reserved for a table of the database!\n"},
        ErrorCase{"kid_of_another_name", block("new 2", "m", 8, 9, 1, "a\nb\n"),
                  "Error!  You are trying to create two keymaps with the same ID:\n"
                  "   ID 2, \"new\" and \"de\".\n"},
        ErrorCase{"existing_name_onto_kid_of_another", block("us 2", "m", 8, 9, 1, "a\nb\n"),
                  "Warning!  You are creating a keymap (\"us\")\n"
                  "   with two IDs (2 and 1)\n"
                  "You should be doing this with name aliasing (the -n option).\n"
                  "Error!  You are trying to create two keymaps with the same ID:\n"
                  "   ID 2, \"us\" and \"de\".\n"},
        // The first block is refused, so the second one's conflict names
        // the record the database holds, not the refused block.
        ErrorCase{"kid_of_another_name_twice",
                  block("new 2", "m", 8, 9, 1, "a\nb\n") + block("other 2", "m", 8, 9, 1, "a\nb\n"),
                  "Error!  You are trying to create two keymaps with the same ID:\n"
                  "   ID 2, \"new\" and \"de\".\n"
                  "Error!  You are trying to create two keymaps with the same ID:\n"
                  "   ID 2, \"other\" and \"de\".\n"},
        ErrorCase{"kid_twice_in_file", good + block("other 40", "m", 8, 9, 1, "a\nb\n"),
                  "Error!  You are trying to create two keymaps with the same ID:\n"
                  "   ID 40, \"other\" and \"good\".\n"},
        ErrorCase{"header_out_of_limits", block("big 50", "m", 7, 100000, 9, "a b c d e f g h i\n"),
                  "Key device \"big\":  min keycode (7) is less than 8!\n"
                  "Key device \"big\":  max keycode (100000) out of range (7,255]!\n"
                  "Key device \"big\":  columns (9) out of range [1,8]!\n"
                  "\"big\": Wrong number of keysyms!  Expected 99994 rows, got 1.\n"},
        ErrorCase{"row_tokens", block("t 50", "m", 8, 11, 2, "a\n\t\na b c\na b c d e f g h i j k l\nz Z\n"),
                  "Expected 2 keysyms per line, got 1!\n"
                  "\t\n\n****Syntax error\n"
                  "Expected 2 keysyms per line, got 3!\n"
                  "Expected 2 keysyms per line, got 10!\n"},
        ErrorCase{"too_few_rows", block("t 50", "m", 8, 11, 1, "a\nb\n"),
                  "\"t\": Wrong number of keysyms!  Expected 4 rows, got 2.\n"},
        ErrorCase{"too_many_rows", block("t 50", "m", 8, 9, 1, "a\nb\nc\n"),
                  "\"t\": Wrong number of keysyms!  Expected 2 rows, got 3.\n"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Keymaps, EveryReservedKidIsRefused)
{
    for (int kid : {KID_DETAILS, KID_WHAT_STRINGS, KID_KEYDEVICE_NAMES, KID_MODMAPS}) {
        auto run = run_keymaps(std::nullopt, block("r " + std::to_string(kid), "m", 8, 9, 1, "a\nb\n"));
        EXPECT_EQ(run->result.status, 1) << kid;
        EXPECT_NE(run->result.out.find("ID " + std::to_string(kid) + " is reserved"),
                  std::string::npos)
            << run->result.out;
        EXPECT_FALSE(run->wrote()) << kid;
    }
}

// The keymap sources shipped in samples/ compile without a message, and
// each keymap dumped from the result compiles back to the same database.
TEST(Keymaps, SampleSourcesCompileCleanly)
{
    const std::string samples = std::string(SAMPLES_DIR) + "/keymaps";
    int compiled = 0;
    for (const auto& file : fixtures::files_in(samples)) {
        if (!file.ends_with(".km"))
            continue;
        ++compiled;
        testkit::TempDir dir;
        auto r = kbdtool(dir, {"-k", "db", "-s", samples + "/" + file});
        EXPECT_EQ(r.out, missing) << file;
        ASSERT_EQ(r.status, 0) << file;
        const std::string image = testkit::read_file(dir.file("db.new"));
        testkit::write_file(dir.file("db"), image);
        std::string dumps;
        for (const auto& e : dbw::directory(image))
            if (e.kid != KID_KEYDEVICE_NAMES)
                dumps += kbdtool(dir, {"-k", "db", "-d", std::to_string(e.kid)}).out;
        testkit::write_file(dir.file("src"), dumps);
        r = kbdtool(dir, {"-k", "db", "-s", "src"});
        EXPECT_EQ(r.status, 0) << file << ": " << r.out;
        // Every keymap was replaced by itself, in the same order.
        EXPECT_EQ(testkit::read_file(dir.file("db.new")), image) << file;
    }
    EXPECT_GT(compiled, 0);
}

// Every compiling command stops at a database it cannot use and at a
// source it cannot open, writing nothing. Only -s, -m and -e take a
// database that is not there for a new one; none takes one that is there
// but cannot be opened (a link to itself) for a missing one.
TEST(CompilingCommands, UnusableInputsWriteNothing)
{
    const std::string cant_open = "Can't open \"db\"!\n";
    const std::string no_source = "Could not open \"missing\"!\n";
    const std::string not_database = "\"db\" is not a keymap database file!\n";
    const std::string damaged_out = "\"db\" is damaged: block 18888 does not lie within the file!\n";
    auto damaged = fixtures::several_devices().image();
    damaged.resize(damaged.size() - 1);
    const struct {
        const char* what;
        std::optional<std::string> image;  // none: no database, or the link
        bool link_to_itself;
        const char* source;
        std::string creating_out, other_out;
    } cases[] = {
        {"no database", std::nullopt, false, "missing",
         cant_open + "I'm assuming it doesn't exist yet, I'll create something.\n" + no_source,
         cant_open},
        {"database that cannot be opened", std::nullopt, true, "src", cant_open, cant_open},
        {"not a database", "not a database at all\n", false, "src", not_database, not_database},
        {"damaged database", damaged, false, "src", damaged_out, damaged_out},
        {"no source", fixtures::several_devices().image(), false, "missing", no_source, no_source},
    };
    for (const std::string flag : {"-n", "-s", "-m", "-e", "-W", "-w"}) {
        const bool creates = flag == "-s" || flag == "-m" || flag == "-e";
        for (const auto& c : cases) {
            testkit::TempDir dir;
            testkit::write_file(dir.file("src"), "x\n");
            if (c.image)
                testkit::write_file(dir.file("db"), *c.image);
            if (c.link_to_itself) {
                ASSERT_EQ(symlink("db", dir.file("db").c_str()), 0);
            }
            const auto before = fixtures::files_in(dir.path());
            auto r = kbdtool(dir, {"-k", "db", flag, c.source});
            EXPECT_EQ(r.status, 1) << flag << ", " << c.what;
            EXPECT_EQ(r.out, creates ? c.creating_out : c.other_out) << flag << ", " << c.what;
            EXPECT_EQ(fixtures::files_in(dir.path()), before) << flag << ", " << c.what;
        }
    }
}

// A source that cannot be read is an error for every compiling command,
// never an empty or shortened source.
TEST(CompilingCommands, SourceThatCannotBeReadWritesNothing)
{
    for (const char* flag : {"-n", "-s", "-m", "-e", "-W", "-w"}) {
        testkit::TempDir dir;
        testkit::write_file(dir.file("db"), fixtures::several_devices().image());
        ASSERT_EQ(mkdir(dir.file("src").c_str(), 0755), 0);
        auto r = kbdtool(dir, {"-k", "db", flag, "src"});
        EXPECT_EQ(r.status, 1) << flag;
        EXPECT_EQ(r.out, "Could not read \"src\"!\n") << flag;
        EXPECT_FALSE(testkit::file_exists(dir.file("db.new"))) << flag;
    }
}

}  // namespace
