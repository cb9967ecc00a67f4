// kbdtree: a database out as sources and back in, whole or not at all.
#include "dbwriter.hpp"
#include "testkit/files.hpp"
#include "testkit/process.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs the kbdtree binary at KBDTREE with args; since kbdtree sends every diagnostic to standard
// error, tests look for messages in err.
testkit::RunResult kbdtree(std::vector<std::string> args)
{
    args.insert(args.begin(), KBDTREE);
    return testkit::run(args);
}

// Gives sorted entry names without "." and "..", or none when the directory cannot be opened;
// tests compare whole listings so that nothing extra can hide.
std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Keymaps of 2 keycodes (8, 9) and 1 column.
KeyDeviceNameEntry device(int kid, const std::string& name, const std::string& modmap = "mm")
{
    // The fields are kid, min keycode 8, max keycode 9, 1 column, name and modmap name, so export
    // expects 4 × 1 × 2 = 8 bytes in the keymap block.
    return {kid, 8, 9, 1, name, modmap};
}
// Two keysyms, one per keycode; the second depends on kid, so no two keymap blocks are alike.
dbw::Keymap keymap(int kid) { return {kid, {0x61, static_cast<Keysym>(0x1000000 + kid)}}; }

// Name records come in the given order, with one keymap block per kid in the order of kids.
dbw::Database devices(std::vector<KeyDeviceNameEntry> names, const std::vector<int>& kids)
{
    dbw::Database db;
    db.names = std::move(names);
    for (int kid : kids)
        db.keymaps.push_back(keymap(kid));
    return db;
}

std::string image_of(const dbw::Database& db) { return db.image(); }

struct RoundTrip {
    const char* what;
    std::function<std::string()> image;
};

// Lets googletest name each case by its what text in test output.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.what; }

class RoundTripTest : public testing::TestWithParam<RoundTrip> {};

// Exported and built again, the database comes back byte for byte: every
// listing and dump the same, and a second round the same bytes again.
TEST_P(RoundTripTest, BuildsTheSameBytes)
{
    const std::string image = GetParam().image();
    testkit::TempDir dir;
    testkit::write_file(dir.file("db"), image);
    const auto out = kbdtree({"export", dir.file("db"), dir.file("tree")});
    ASSERT_EQ(out.status, 0) << out.err;
    // Any output at all is a diagnostic, so a clean export or build prints nothing on either
    // stream.
    EXPECT_EQ(out.out + out.err, "");
    const auto in = kbdtree({"build", dir.file("tree"), dir.file("built")});
    ASSERT_EQ(in.status, 0) << in.err;
    EXPECT_EQ(in.out + in.err, "");
    EXPECT_TRUE(testkit::read_file(dir.file("built")) == image);
    // Neither verb leaves anything beside its target, such as a temporary file.
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"built", "db", "tree"}));
}

const RoundTrip round_trips[] = {
    {"the bundled sample", [] { return testkit::read_file(SAMPLES_DIR "/xtkeymap_DB"); }},
    {"a generated database of 2000 key devices",
     [] {
         // The generator prints the database image on standard output; its status is checked
         // inside the case.
         const auto r = testkit::run({MAKE_DATABASE, "2000"});
         EXPECT_EQ(r.status, 0) << r.err;
         return r.out;
     }},
    {"an empty database", [] { return image_of({}); }},
    {"what strings only, one ended by a \";\"",
     [] {
         dbw::Database db;
         // "cut short" meets the next marker without a newline, so export writes it as "cut
         // short;". "\tlast" begins with a tab, and only a leading space is refused.
         db.whats = "@(#)first\n@(#)cut short@(#)\tlast\n";
         return image_of(db);
     }},
    // -s puts its keymaps in front of the old ones and their records after
    // the old records: names between keymaps take runs of their own.
    {"keymaps and names from several runs",
     [] {
         // The directory order is kids 2, 1. Export plans -s a, -n alias_of_a, -s b, -n no_keymap;
         // read from the last -s run back, b then a take places 0 and 1, which is the directory's
         // order.
         return image_of(devices({device(1, "a"), device(1, "alias_of_a"), device(2, "b"), device(7, "no_keymap")},
                                 {2, 1}));
     }},
    {"a name without a keymap before any keymap",
     [] { return image_of(devices({device(7, "no_keymap"), device(1, "a")}, {1})); }},
};
INSTANTIATE_TEST_SUITE_P(Databases, RoundTripTest, testing::ValuesIn(round_trips));

// Every name gives a file name that stays in its directory, is no hidden
// file, and is no other record's, even where case is not told apart.
TEST(Export, NamesFilesSafelyWhateverTheRecordsAreNamed)
{
    // At 70 characters this is over the 64 that FileNames keeps, so the two names below become
    // alike once cut.
    const std::string long_name(70, 'k');
    dbw::Database db = devices({device(1, ".hidden"), device(2, "../up"), device(3, "a/b"), device(4, "UP"),
                                device(5, "up"), device(6, long_name + "1"), device(7, long_name + "2")},
                               {1, 2, 3, 4, 5, 6, 7});
    // ".." and "mm/x" test the modmap directory; the "/" below becomes "_", which needs no leading
    // "_".
    db.modmaps = std::vector<ModmapEntry>{dbw::modmap("..", {}), dbw::modmap("mm/x", {})};
    db.details = std::vector<DetailsEntry>{dbw::details("/", "PC")};
    testkit::TempDir dir;
    testkit::write_file(dir.file("db"), db.image());
    ASSERT_EQ(kbdtree({"export", dir.file("db"), dir.file("tree")}).status, 0);
    const std::string k64(64, 'k');
    // "UP" is taken first, so "up" collides once lowered and takes "~2"; the two cut long names
    // give 64 "k"s, and 64 "k"s plus "~2".
    EXPECT_EQ(files_in(dir.file("tree/keymaps")),
              (std::vector<std::string>{"UP", "_.._up", "_.hidden", "a_b", k64, k64 + "~2", "up~2"}));
    EXPECT_EQ(files_in(dir.file("tree/modmaps")), (std::vector<std::string>{"_..", "mm_x"}));
    EXPECT_EQ(files_in(dir.file("tree/enhancements")), (std::vector<std::string>{"_"}));
    // Building from the manifest shows that every path it lists is a file that was written.
    ASSERT_EQ(kbdtree({"build", dir.file("tree"), dir.file("built")}).status, 0);
    EXPECT_TRUE(testkit::read_file(dir.file("built")) == db.image());
}

// A file of a run that lost its last newline (an editor's doing) still
// ends its line before the next file of the run begins.
TEST(Build, EndsTheLastLineOfEveryFileOfARun)
{
    testkit::TempDir dir;
    ASSERT_EQ(kbdtree({"export", SAMPLES_DIR "/xtkeymap_DB", dir.file("tree")}).status, 0);
    const std::string middle = dir.file("tree/keymaps/de_pc102");
    std::string text = testkit::read_file(middle);
    // Drops the file's final newline; the expected result is still the sample's exact bytes.
    text.pop_back();
    testkit::write_file(middle, text);
    const auto r = kbdtree({"build", dir.file("tree"), dir.file("built")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testkit::read_file(dir.file("built")) == testkit::read_file(SAMPLES_DIR "/xtkeymap_DB"));
}

struct Refusal {
    const char* what;
    std::function<std::string()> image;
    std::string reason;  // after "cannot be exported whole: "
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.what; }

class RefusalTest : public testing::TestWithParam<Refusal> {};

// What no source can carry is refused, naming it, and nothing is written.
TEST_P(RefusalTest, RefusesNamingTheRecordAndWritesNothing)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("db"), GetParam().image());
    const auto r = kbdtree({"export", dir.file("db"), dir.file("tree")});
    EXPECT_EQ(r.status, 1);
    // Only a substring is checked, so a reason may stop short of its line's end.
    EXPECT_NE(r.err.find("kbdtree: \"" + dir.file("db") + "\" cannot be exported whole: " + GetParam().reason),
              std::string::npos)
        << r.err;
    // Export finishes every check before writing, so on a refusal the tree directory is never
    // created.
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"db"});
}

const Refusal refusals[] = {
    {"a keymap without a name",
     [] {
         dbw::Database db;
         // Kid 7 holds four keysyms and has no name record, so keymaps_and_names refuses it once
         // every record has been read.
         db.keymaps = {{7, {1, 2, 3, 4}}};
         return image_of(db);
     },
     "keymap block 7 has no key device name\n"},
    {"a name with a blank", [] { return image_of(devices({device(1, "us pc")}, {1})); },
     "key device \"us pc\": \"us pc\" is not one word of a source line\n"},
    {"a modmap name with a \";\"", [] { return image_of(devices({device(1, "us", "mm;x")}, {1})); },
     "key device \"us\": \"mm;x\" is not one word"},
    {"a name given twice", [] { return image_of(devices({device(1, "us"), device(2, "us")}, {1, 2})); },
     "key device \"us\" is named twice\n"},
    {"a keymap the size of no record's keycodes",
     [] {
         dbw::Database db = devices({device(1, "us")}, {});
         // Three keysyms make 12 bytes, while keycodes 8 to 9 in 1 column give 8.
         db.keymaps = {{1, {1, 2, 3}}};
         return image_of(db);
     },
     "keymap block 1 holds 12 bytes, but key device \"us\" gives keycodes 8 to 9 in 1 columns\n"},
    // After -s a, -n alias, -s b, b would lie before a.
    {"keymaps in an order no runs give",
     [] { return image_of(devices({device(1, "a"), device(1, "alias"), device(2, "b")}, {1, 2})); },
     "the order of its keymaps and key device names (key device \"b\")"},
    {"an LED value past its count",
     [] {
         dbw::Database db;
         db.details = std::vector<DetailsEntry>{dbw::details("pc", "PC")};
         (*db.details)[0].num_leds = 1;
         (*db.details)[0].led_map[3] = 5;
         // num_leds is 1, so led_map from index 1 on must be zero; entry 3 holds 5.
         return image_of(db);
     },
     "enhancement data \"pc\": its LED map holds entries beyond its count\n"},
    {"what strings without their marker",
     [] {
         dbw::Database db;
         // From byte 0 the first piece is "one\nloose text\n"; once its last newline is dropped, a
         // newline still remains inside, so the refusal names byte 0.
         db.whats = "@(#)one\nloose text\n";
         return image_of(db);
     },
     "its what strings hold text no what-string file gives (from byte 0 on)\n"},
    {"a what string that begins with a blank",
     [] {
         dbw::Database db;
         // "@(#)one\n" is 8 bytes, so the piece " two" starts at byte 8 and is refused for its
         // leading space.
         db.whats = "@(#)one\n@(#) two\n";
         return image_of(db);
     },
     "its what strings hold text no what-string file gives (from byte 8 on)\n"},
    {"a byte after the last block", [] { return image_of(devices({device(1, "us")}, {1})) + "x"; },
     "block 1 is not where kbdtool writes it"},
};
INSTANTIATE_TEST_SUITE_P(Databases, RefusalTest, testing::ValuesIn(refusals));

struct CliCase {
    const char* what;
    std::vector<std::string> args;  // {dir} in an argument is the scratch directory
    std::string manifest;           // written as tree/manifest when not empty
    int status;
    std::string err;  // a part of standard error
};

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.what; }

class CliTest : public testing::TestWithParam<CliCase> {};

TEST_P(CliTest, FailsWithItsMessageAndWritesNothing)
{
    const CliCase& c = GetParam();
    testkit::TempDir dir;
    std::vector<std::string> args;
    for (std::string a : c.args) {
        // Only the first {dir} of each argument is replaced; no case uses two.
        if (const auto at = a.find("{dir}"); at != std::string::npos)
            a.replace(at, 5, dir.path());
        args.push_back(a);
    }
    if (!c.manifest.empty()) {
        testkit::run({"/bin/mkdir", dir.file("tree")});
        testkit::write_file(dir.file("tree/manifest"), c.manifest);
        // A keymap source with one keysym row where keycodes 8 to 9 need two; kbdtool refuses it,
        // as the last case expects.
        testkit::write_file(dir.file("tree/bad"), "Name: x 1\nModmap: m\nMin Keycode: 8\nMax Keycode: 9\n"
                                                  "Columns: 1\na\n$\n");
    }
    // Taken after the tree is set up, so the check is that the run adds or removes nothing, the
    // database above all.
    const auto before = files_in(dir.path());
    const auto r = kbdtree(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(files_in(dir.path()), before);
}

// Here usage goes to standard error, since only --help prints before the redirection.
const CliCase cli_cases[] = {
    {"no arguments", {}, "", 1, "usage: kbdtree export DATABASE DIRECTORY\n       kbdtree build DIRECTORY DATABASE\n"},
    {"an unknown verb", {"unpack", "a", "b"}, "", 1, "usage: kbdtree"},
    {"a missing operand", {"export", "db"}, "", 1, "usage: kbdtree"},
    {"a missing database", {"export", "{dir}/db", "{dir}/tree"}, "", 1, "Can't open \""},
    {"a tree without a manifest", {"build", "{dir}/none", "{dir}/db"}, "", 1, "none/manifest\": No such file"},
    {"a file outside the tree", {"build", "{dir}/tree", "{dir}/db"}, "-s /etc/passwd\n", 1,
     "manifest, line 1: the file must be named within the directory"},
    {"a file above the tree", {"build", "{dir}/tree", "{dir}/db"}, "; a comment\n-s ../bad\n", 1,
     "manifest, line 2: the file must be named within"},
    {"\"+\" before any run", {"build", "{dir}/tree", "{dir}/db"}, "+ bad\n", 1, "line 1: \"+\" continues no run"},
    {"an option kbdtree does not run", {"build", "{dir}/tree", "{dir}/db"}, "-w bad\n", 1,
     "line 1: not \"-s\", \"-n\", \"-m\", \"-e\", \"-W\" or \"+\" and a file"},
    {"a missing file", {"build", "{dir}/tree", "{dir}/db"}, "-m bad\n+ gone\n", 1,
     "tree/gone\": No such file or directory"},
    {"a run kbdtool refuses", {"build", "{dir}/tree", "{dir}/db"}, "-s bad\n", 1,
     "\"x\": Wrong number of keysyms!  Expected 2 rows, got 1.\n"
     "Errors, keysym table not updated.\n"
     "kbdtree: kbdtool -s bad failed; no database written\n"},
};
INSTANTIATE_TEST_SUITE_P(Runs, CliTest, testing::ValuesIn(cli_cases));

TEST(Cli, HelpNamesBothVerbs)
{
    // --help is answered before standard output is redirected, so the text arrives in out.
    const auto r = kbdtree({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("kbdtree export DATABASE DIRECTORY"), std::string::npos);
    EXPECT_NE(r.out.find("kbdtree build DIRECTORY DATABASE"), std::string::npos);
}

TEST(Cli, ExportsOnlyIntoANewOrEmptyDirectory)
{
    testkit::TempDir dir;
    // .git is a dot file, so the first export accepts the directory.
    testkit::write_file(dir.file(".git"), "");
    EXPECT_EQ(kbdtree({"export", SAMPLES_DIR "/xtkeymap_DB", dir.path()}).status, 0);
    // The first export left its files there, so the second finds non-dot entries and refuses.
    const auto again = kbdtree({"export", SAMPLES_DIR "/xtkeymap_DB", dir.path()});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("holds files already"), std::string::npos) << again.err;
}

}  // namespace
