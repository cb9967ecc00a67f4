/*
 * Runs kbdtool on various command lines to check its dispatch. Bad or incomplete options print the
 * usage and exit 1. When a list flag or the database name is given more than once, the later one
 * applies. The listing wins over the changing commands, and a standard output that cannot be
 * written fails the run.
 */
#include "fixtures.hpp"

#include <gtest/gtest.h>

using fixtures::kbdtool;

namespace {

struct UsageCase {
    const char* what;
    std::vector<std::string> args;
    const char* stderr_has;  // getopt's own complaint, or "" for none
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.what; }

class UsageError : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageError, PrintsUsageAndExitsOne)
{
    const auto& c = GetParam();
    testkit::TempDir dir;
    testkit::write_file(dir.file("xtkeymap_DB"), fixtures::several_devices().image());
    auto r = kbdtool(dir, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, fixtures::golden("usage.out"));
    // An empty stderr_has demands an empty stderr; otherwise stderr only has to contain the
    // fragment.
    if (*c.stderr_has == '\0') {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_NE(r.err.find(c.stderr_has), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kbdtool, UsageError,
    ::testing::Values(UsageCase{"no_arguments", {}, ""},
                      UsageCase{"unknown_option", {"-x"}, "invalid option"},
                      UsageCase{"unknown_after_command", {"-l", "-q"}, "invalid option"},
                      UsageCase{"missing_database_name", {"-l", "-k"}, "requires an argument"},
                      UsageCase{"missing_dump_name", {"-d"}, "requires an argument"},
                      UsageCase{"missing_source_file", {"-s"}, "requires an argument"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Dispatch, NoCommandFlagDoesNothing)
{
    testkit::TempDir dir;
    // Without a command flag nothing is reported, so even a database that does not exist gives
    // status 0 and no output.
    for (const auto& args : {std::vector<std::string>{"-k", "db"}, {"-Z"}, {"-k", "db", "-Z", "extra"}}) {
        auto r = kbdtool(dir, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

TEST(Dispatch, LaterListFlagWins)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("F1.db"), fixtures::several_devices().image());
    // Of -l and -L, the one given last decides the listing.
    EXPECT_EQ(kbdtool(dir, {"-k", "F1.db", "-l", "-L"}).out, fixtures::golden("list-L.out"));
    EXPECT_EQ(kbdtool(dir, {"-k", "F1.db", "-L", "-l"}).out, fixtures::golden("list-l.out"));
}

TEST(Dispatch, LastDatabaseNameWins)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("F1.db"), fixtures::several_devices().image());
    // The first -k names a missing file, yet the listing comes from F1.db with status 0.
    auto r = kbdtool(dir, {"-k", "missing", "-k", "F1.db", "-l"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, fixtures::golden("list-l.out"));
}

// The listing outranks every changing command: given together, only the
// listing runs and no new database appears.
TEST(Dispatch, ListingOutranksChangingCommands)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("F1.db"), fixtures::several_devices().image());
    // The source text does not matter, because only the listing runs.
    testkit::write_file(dir.file("src"), "x 1 y 8 10 2\n");
    for (const char* flag : {"-n", "-m", "-s", "-e", "-W", "-w"}) {
        auto r = kbdtool(dir, {"-k", "F1.db", flag, "src", "-l"});
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_EQ(r.out, fixtures::golden("list-l.out")) << flag;
        // F1.db.new must not appear, which shows that nothing was written.
        EXPECT_FALSE(testkit::file_exists(dir.file("F1.db.new"))) << flag;
    }
}

}  // namespace

// Output that cannot be written fails the run, whether the stream breaks
// at the first buffer or at the final flush; the same run into /dev/null
// succeeds.
TEST(Output, UnwritableStandardOutputFailsTheRun)
{
    testkit::TempDir dir;
    testkit::write_file(dir.file("xtkeymap_DB"), fixtures::several_devices().image());
    for (const char* flag : {"-l", "-L", "-a"}) {
        for (const std::string sink : {"/dev/full", "/dev/null"}) {
            testkit::RunOptions o;
            o.cwd = dir.path();
            // The shell does the redirection, so the tool's own stdout is the sink; $0 and $1
            // receive KBDTOOL and the flag.
            auto r = testkit::run({"/bin/sh", "-c", "exec \"$0\" \"$1\" > " + sink, KBDTOOL, flag}, o);
            const bool full = sink == "/dev/full";
            // Writes to /dev/full fail because no space is left, so each command fails with one
            // message on stderr, while /dev/null accepts everything.
            EXPECT_EQ(r.status, full ? 1 : 0) << flag << " > " << sink;
            EXPECT_EQ(r.err, full ? "Unable to write the standard output\n" : "") << flag << " > " << sink;
        }
    }
}
