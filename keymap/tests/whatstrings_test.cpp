// -W and -w: the what-string block replaced or appended to.
#include "commands/whatstrings.hpp"
#include "compile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using fixtures::compile;

struct WhatCase {
    const char* what;
    std::optional<std::string> stored;
    const char* flag;
    std::string source;
    std::optional<std::string> expect;  // the new block's text, or no block
};

void PrintTo(const WhatCase& c, std::ostream* os) { *os << c.what; }

class Whats : public ::testing::TestWithParam<WhatCase> {};

TEST_P(Whats, NewFileHoldsTheText)
{
    const auto& c = GetParam();
    auto db = fixtures::several_devices();
    db.whats = c.stored;
    auto run = compile(db.image(), c.flag, c.source);
    EXPECT_EQ(run->result.out, "");
    EXPECT_EQ(run->result.status, 0);
    // The new block follows the old blocks, before the details table.
    db.whats = c.expect;
    EXPECT_EQ(run->new_file(), db.image());
}

INSTANTIATE_TEST_SUITE_P(
    Kbdtool, Whats,
    ::testing::Values(
        WhatCase{"replace", "@(#)old\n", "-W", "one\ntwo\n", "@(#)one\n@(#)two\n"},
        WhatCase{"append", "@(#)old\n", "-w", "one\ntwo\n", "@(#)old\n@(#)one\n@(#)two\n"},
        WhatCase{"append_without_block", std::nullopt, "-w", "one\n", "@(#)one\n"},
        WhatCase{"only_comments_remove_the_block", "@(#)old\n", "-W", "; c\n  indented\n\n",
                 std::nullopt},
        WhatCase{"append_nothing_keeps_the_text", "@(#)old\n", "-w", "", "@(#)old\n"},
        // Text before a ';' stays, trailing blanks too, without its newline.
        WhatCase{"semicolon_cuts", std::nullopt, "-W", "text ; comment\nnext\n",
                 "@(#)text @(#)next\n"},
        WhatCase{"tab_line_is_kept", std::nullopt, "-W", "\tx\n", "@(#)\tx\n"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Whats, ManyLinesOfEveryLength)
{
    std::string source, expect;
    for (int i = 0; i < 3000; ++i) {
        const std::string line(static_cast<std::size_t>(1 + i % 140), static_cast<char>('a' + i % 26));
        source += line + "\n";
        expect += "@(#)" + line + "\n";
    }
    auto db = fixtures::several_devices();
    auto run = compile(db.image(), "-w", source);
    EXPECT_EQ(run->result.status, 0) << run->result.out;
    db.whats = *db.whats + expect;
    EXPECT_EQ(run->new_file(), db.image());
}

TEST(Whats, BufferGrowsWhenTheNeedReachesItsCapacity)
{
    WhatText text(std::nullopt);
    EXPECT_EQ(text.text(), nullptr);
    text.add_line("abc");  // needs 7
    EXPECT_EQ(text.capacity(), 2007u);
    const std::string line(96, 'x');  // each needs 100 more
    for (int i = 1; i < 20; ++i)
        text.add_line(line.c_str());
    EXPECT_EQ(text.capacity(), 2007u);  // 1907 needed
    text.add_line(line.c_str());        // 2007 needed: reaches the capacity
    EXPECT_EQ(text.capacity(), 2007u + 2007 + 2000);
    EXPECT_EQ(std::string(text.text()).size(), 2007u);

    WhatText stored(std::string("xyz"));
    EXPECT_EQ(stored.capacity(), 3u);
    stored.add_line("");
    EXPECT_EQ(stored.capacity(), 3u + 7 + 2000);
    EXPECT_STREQ(stored.text(), "xyz@(#)");
}

TEST(Whats, UpperCaseWReplacesWhateverFollows)
{
    auto db = fixtures::several_devices();
    for (const auto& args : {std::vector<std::string>{"-w", "a", "-W", "b"},
                             std::vector<std::string>{"-W", "a", "-w", "b"}}) {
        testkit::TempDir dir;
        testkit::write_file(dir.file("a"), "from a\n");
        testkit::write_file(dir.file("b"), "from b\n");
        auto r = fixtures::on_image(dir, db.image(), args);
        EXPECT_EQ(r.status, 0) << r.out;
        auto expect = db;
        expect.whats = "@(#)from b\n";
        EXPECT_EQ(testkit::read_file(dir.file("db.new")), expect.image()) << args[0];
    }
}

// The old blocks are written from a mapping of the old file; the new file
// may lie on another filesystem. The database is reached through a link
// from another filesystem, so the new file lies on that one.
TEST(Rewrite, CopiesOldBlocksAcrossFilesystems)
{
    testkit::TempDir real;
    const auto image = fixtures::several_devices().image();
    testkit::write_file(real.file("db"), image);
    char other[] = "/dev/shm/kbdtool-test.XXXXXX";
    struct stat a, b;
    if (stat(real.path().c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev ||
        !mkdtemp(other))
        GTEST_SKIP() << "no second filesystem at /dev/shm";
    const std::string dir = other;
    ASSERT_EQ(symlink(real.file("db").c_str(), (dir + "/db").c_str()), 0);
    testkit::write_file(dir + "/src", "");
    testkit::RunOptions o;
    o.cwd = dir;
    auto r = testkit::run({KBDTOOL, "-k", "db", "-w", "src"}, o);
    const std::string written = testkit::file_exists(dir + "/db.new")
                                    ? testkit::read_file(dir + "/db.new")
                                    : std::string();
    for (const char* name : {"/db.new", "/db", "/src"})
        unlink((dir + name).c_str());
    rmdir(dir.c_str());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(written, image);  // the stored what strings written back as they were
}

}  // namespace
