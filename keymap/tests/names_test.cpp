// -n: the name list, the messages, and the exact bytes of the new file.
#include "compile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

using fixtures::kbdtool;

namespace {

using fixtures::ErrorCase;

// Runs -n with the source on a database image; checks that the database
// itself was left alone.
std::unique_ptr<fixtures::CompileRun> run_names(const std::string& image, const std::string& source)
{
    // Calls fixtures::compile with the -n flag. Each test then reads the messages, the exit status
    // and the new file from the returned CompileRun.
    return fixtures::compile(image, "-n", source);
}

TEST(Names, AddsAndChangesRecords)
{
    const auto db = fixtures::several_devices();
    // The "us" line repeats a loaded record unchanged, "de" changes a loaded one, and the last two
    // lines are new names.
    auto run = run_names(db.image(),
                         "; comment lines and comment tails are skipped\n"
                         " indented lines too\n"
                         "us 1 usmm 8 10 2\n"
                         "de 2 demm 8 -1 2   ; now 2 columns: 8 keysyms make 4 rows\n"
                         "de_alias\t2 demm 8 -1 4\n"
                         "nokeymap 40 xmm 8 20 3\n");
    // Only "de" differs from what was loaded, so it alone gets the replacement message. The
    // identical "us" line prints nothing.
    EXPECT_EQ(run->result.out,
              "\"de\": New info is different from existing info.\n"
              "       New info will replace old.\n");
    EXPECT_EQ(run->result.status, 0);

    auto expect = db;
    (*expect.names)[1] = {2, 8, 11, 2, "de", "demm"};
    // With 4 columns the same 8 keysyms make 2 rows, so the calculated max is 8 + 2 - 1 = 9.
    expect.names->push_back({2, 8, 9, 4, "de_alias", "demm"});
    // Kid 40 has no keymap, but its explicit max of 20 needs no calculation and is kept. New
    // records follow the loaded ones in source order.
    expect.names->push_back({40, 8, 20, 3, "nokeymap", "xmm"});
    EXPECT_EQ(run->new_file(), expect.image());
}

TEST(Names, UnchangedRecordRewritesIdenticalFile)
{
    const auto image = fixtures::several_devices().image();
    auto run = run_names(image, "us 1 usmm 8 10 2\n");
    EXPECT_EQ(run->result.status, 0);
    EXPECT_EQ(run->result.out, "");
    EXPECT_EQ(run->new_file(), image);

    // The new file has the mode a plainly created file gets.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(run->dir.file("db.new").c_str(), &st), 0);
    // 0666 with the process umask removed is the mode that open with O_CREAT and 0666 would give.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(Names, ListingOfTheNewFileShowsTheNames)
{
    // The IDs are given as 7 then 3, and the listing keeps that order rather than sorting by ID.
    auto run = run_names(fixtures::old_style().image(), "kbd7 7 mm7 8 9 2\nkbd3 3 mm3 8 9 1\n");
    ASSERT_EQ(run->result.status, 0) << run->result.out;
    auto r = kbdtool(run->dir, {"-k", "db.new", "-l"});
    EXPECT_EQ(r.status, 0);
    // The name block comes first; the two keymaps follow it unchanged.
    EXPECT_EQ(r.out,
              "Contents of db.new:\n"
              "\n===================== Key Device Name Index ===================\n"
              "ID  = Keydevice ID\nMin = Minimum Keycode\nMax = Maximum Keycode\n"
              "C   = Keymap Columns\n\n"
              "  ID  Min Max C Keydevice Name                           Modmap Name\n"
              "  --  --- --- - --------- ----                           ------ ----\n"
              "    7   8   9 2 kbd7                                     mm7\n"
              "    3   8   9 1 kbd3                                     mm3\n"
              "\n\n===================== Modmap Index ===================\n"
              "No modmap table\n"
              "\n\n===================== Database Index ===================\n"
              "Kid = 19998,  offset =     60,  size = 74\n"
              "Kid =     7,  offset =    134,  size = 16\n"
              "Kid =     3,  offset =    150,  size = 8\n");
}

TEST(Names, ReservedKidsAreNotWritten)
{
    // A name under a reserved kid is dropped, and with no name left there
    // is no name block at all.
    const auto image = fixtures::old_style().image();
    // Every line names a reserved kid, so the expected file is byte-identical to the input image.
    auto run = run_names(image, "x 19999 mm 8 10 2\ny 18888 mm 8 10 2\nz 19998 mm 8 10 2\n");
    EXPECT_EQ(run->result.status, 0) << run->result.out;
    EXPECT_EQ(run->new_file(), image);
}

// A command that changes no name copies the name block when it is laid
// out as a rewrite lays it out, and writes it afresh when not: the new
// file is the same either way.
TEST(Names, UnchangedTableIsWrittenInTheRewritesLayout)
{
    fixtures::expect_table_rewritten_in_own_layout(KID_KEYDEVICE_NAMES);
    fixtures::expect_table_rewritten_in_own_layout(
        KID_KEYDEVICE_NAMES, {"-n", "fr 2 demm 8 9 4\nx 19999 mm 8 10 2\n", [](dbw::Database& db) {
                                  db.names->push_back({2, 8, 9, 4, "fr", "demm"});
                              }});
}

TEST(Names, UnchangedTableLosesItsReservedKidsInEveryRewrite)
{
    auto db = fixtures::several_devices();
    // A name record under KID_MODMAPS is planted in the input. The -W run below does not touch
    // names, yet the expected output lacks that record.
    db.names->push_back({KID_MODMAPS, 8, 10, 2, "reserved", "usmm"});
    auto run = fixtures::compile(db.image(), "-W", "what\n");
    EXPECT_EQ(run->result.status, 0) << run->result.out;
    auto expect = fixtures::several_devices();
    expect.whats = "@(#)what\n";
    EXPECT_EQ(run->new_file(), expect.image());
}

// Only changes to loaded records, nothing new to add: the table is still
// written afresh.
TEST(Names, ChangesAloneAreWritten)
{
    const auto db = fixtures::several_devices();
    auto run = run_names(db.image(), "de 2 demm 8 -1 2\n");
    EXPECT_EQ(run->result.status, 0) << run->result.out;
    auto expect = db;
    (*expect.names)[1] = {2, 8, 11, 2, "de", "demm"};
    EXPECT_EQ(run->new_file(), expect.image());
}

TEST(Names, ManyNamesAndLargeOldBlocks)
{
    auto db = fixtures::several_devices();
    // A 100000-byte what block and a 30000-keysym keymap make the old blocks large. They must be
    // carried through unchanged next to the new name table.
    db.whats = std::string(100000, 'w');
    db.keymaps.push_back({60, std::vector<Keysym>(30000, 0x61)});
    std::string source;
    auto expect = db;
    for (int i = 0; i < 250; ++i) {
        const std::string name = "dev" + std::to_string(i);
        source += name + " 1 usmm 8 10 2\n";
        // All 250 records are expected to be appended in order, from dev0 to dev249.
        expect.names->push_back({1, 8, 10, 2, name, "usmm"});
    }
    auto run = run_names(db.image(), source);
    EXPECT_EQ(run->result.status, 0) << run->result.out;
    EXPECT_EQ(run->new_file(), expect.image());
}

TEST(Names, LongDatabaseName)
{
    testkit::TempDir dir;
    // A 240-byte name plus ".new" is 244 bytes, within the 255-byte limit.
    const std::string name(240, 'k');
    testkit::write_file(dir.file(name), fixtures::several_devices().image());
    testkit::write_file(dir.file("src"), "x 1 usmm 8 10 2\n");
    auto r = kbdtool(dir, {"-k", name, "-n", "src"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(testkit::file_exists(dir.file(name + ".new")));
}

// The new file is written under a temporary name first; that name must fit
// wherever the new name itself fits (255 bytes for a name here).
TEST(Names, TemporaryNameFitsWheneverTheNewNameFits)
{
    for (std::size_t length : {244u, 245u, 251u, 252u}) {
        testkit::TempDir dir;
        const std::string name(length, 'k');
        testkit::write_file(dir.file(name), fixtures::several_devices().image());
        testkit::write_file(dir.file("src"), "x 1 usmm 8 10 2\n");
        auto r = kbdtool(dir, {"-k", name, "-n", "src"});
        // 244, 245 and 251 give 248, 249 and 255 bytes with ".new" and must succeed. Only 252,
        // giving 256, must fail.
        if (length + 4 <= 255) {
            EXPECT_EQ(r.status, 0) << length << ": " << r.out;
            // Exactly three entries remain, so no temporary file is left behind after success.
            EXPECT_EQ(fixtures::files_in(dir.path()),
                      (std::vector<std::string>{name, name + ".new", "src"}));
        } else {
            EXPECT_EQ(r.status, 1) << length;
            EXPECT_EQ(r.out, "Unable to create the file " + name + ".new");
            // After a refused name the directory holds only what the test made itself.
            EXPECT_EQ(fixtures::files_in(dir.path()), (std::vector<std::string>{name, "src"}));
        }
    }
}

dbw::Database with_big_keymap()
{
    auto db = fixtures::several_devices();
    // Kid 5 with 1000 keysyms over 4 columns gives 250 rows, so the calculated max is 8 + 250 - 1
    // = 257. That is the figure the calculated_max_too_high case expects.
    db.keymaps.push_back({5, std::vector<Keysym>(1000, 0x61)});
    return db;
}

class NamesError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(NamesError, NothingIsWritten)
{
    // Every case must print its own messages followed by this refusal line, and must write no new
    // file.
    fixtures::expect_refused("-n", GetParam(), "Errors, key device name table not updated.\n");
}

// In short_line the "us" replacement message still follows the syntax error, so checking goes on
// after the first bad line. In one_bad_line_among_good the good lines "a" and "c" are not written
// either. The final lambda names each instance by its what field.
INSTANTIATE_TEST_SUITE_P(
    Kbdtool, NamesError,
    ::testing::Values(
        ErrorCase{"tab_line", "\t\n",
                  "\t\n\n****Syntax error\n"
                  "Key device \"\":  min keycode (0) is less than 8!\n"
                  "Key device \"\":  max keycode (0) out of range (0,255]!\n"
                  "Key device \"\":  columns (0) out of range [1,8]!\n"},
        ErrorCase{"short_line", "good 1 usmm 8 10 2\nus 1 usmm 8\n",
                  "us 1 usmm 8\n\n****Syntax error\n"
                  "Key device \"us\":  max keycode (0) out of range (8,255]!\n"
                  "Key device \"us\":  columns (0) out of range [1,8]!\n"
                  "\"us\": New info is different from existing info.\n"
                  "       New info will replace old.\n"},
        ErrorCase{"no_block_to_calculate_from", "nb 40 xmm 8 -1 2\n",
                  "Key device \"nb\":  Info doesn't exist to calculate max keycode!\n"
                  "Key device \"nb\":  max keycode (-1) out of range (8,255]!\n"},
        ErrorCase{"zero_columns_to_calculate_with", "z 1 usmm 8 -1 0\n",
                  "Key device \"z\":  max keycode (-1) out of range (8,255]!\n"
                  "Key device \"z\":  columns (0) out of range [1,8]!\n"},
        // Only columns 0 skip the calculation; negative ones get it.
        ErrorCase{"negative_columns_to_calculate_with", "n 1 usmm 8 -1 -2\n",
                  "Key device \"n\":  max keycode (4) out of range (8,255]!\n"
                  "Key device \"n\":  columns (-2) out of range [1,8]!\n"},
        ErrorCase{"calculated_max_too_high", "big 5 usmm 8 -1 4\n",
                  "Key device \"big\":  max keycode (257) out of range (8,255]!\n",
                  with_big_keymap},
        ErrorCase{"new_name_twice", "n1 1 usmm 8 10 2\nn1 2 demm 8 9 4\n",
                  "Key device \"n1\":  named more than once in \"src\"!\n"},
        ErrorCase{"one_bad_line_among_good", "a 1 usmm 8 10 2\nb 1 usmm 8 10 9\nc 1 usmm 8 10 2\n",
                  "Key device \"b\":  columns (9) out of range [1,8]!\n"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Names, WriteFailureLeavesNoNewFile)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("db"), fixtures::several_devices().image());
    testkit::write_file(dir.file("src"), "x 1 usmm 8 10 2\n");
    // A 4 KiB file size limit cuts the 8 KiB database short; the write
    // fails instead of the signal ending the process.
    testkit::RunOptions o;
    o.cwd = dir.path();
    // The string after the script becomes "$0", so exec runs KBDTOOL. trap '' XFSZ ignores
    // SIGXFSZ, so an oversized write fails with an error instead of ending the process.
    auto r = testkit::run({"/bin/sh", "-c",
                           "ulimit -f 8; trap '' XFSZ; exec \"$0\" -k db -n src", KBDTOOL},
                          o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Unable to write the file db.new\n");
    // The partly written db.new has been removed and the source database is untouched.
    EXPECT_EQ(fixtures::files_in(dir.path()), (std::vector<std::string>{"db", "src"}));
}

TEST(Names, NewFileThatCannotBeCreated)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("db"), fixtures::several_devices().image());
    testkit::write_file(dir.file("src"), "x 1 usmm 8 10 2\n");
    // A directory named db.new holding a file cannot be replaced or removed as a plain file, so
    // creating the new file fails.
    ASSERT_EQ(mkdir(dir.file("db.new").c_str(), 0755), 0);
    testkit::write_file(dir.file("db.new/keep"), "");
    auto r = kbdtool(dir, {"-k", "db", "-n", "src"});
    EXPECT_EQ(r.status, 1);
    // As with the too-long name, this message ends without a newline.
    EXPECT_EQ(r.out, "Unable to create the file db.new");
    // The blocking directory is left where it was, and the tool creates nothing else.
    EXPECT_EQ(fixtures::files_in(dir.path()), (std::vector<std::string>{"db", "db.new", "src"}));
}

}  // namespace
