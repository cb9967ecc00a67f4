/*
 * Sets up a scratch directory per kbdtool run, writes the database image and source into it, and
 * runs one compiling command there. compile is the common path: expect_refused and
 * expect_table_rewritten_in_own_layout build on it and judge the output, the exit status and the
 * files left behind. with_nul_at and with_unused_pool_byte patch a writer image so that one table
 * block is laid out differently while holding the same records.
 */
#include "compile.hpp"

#include <gtest/gtest.h>

namespace fixtures {

std::unique_ptr<CompileRun> compile(const std::optional<std::string>& image,
                                    const std::string& flag, const std::string& source)
{
    auto run = std::make_unique<CompileRun>();
    // With no image, no "db" file is written, so kbdtool meets a missing database.
    if (image)
        testkit::write_file(run->dir.file("db"), *image);
    testkit::write_file(run->dir.file("src"), source);
    run->result = kbdtool(run->dir, {"-k", "db", flag, "src"});
    // The database must come through the command byte for byte; any result goes to "db.new"
    // instead.
    if (image) {
        EXPECT_EQ(testkit::read_file(run->dir.file("db")), *image) << "the database was changed";
    }
    return run;
}

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }

void expect_refused(const std::string& flag, const ErrorCase& c, const std::string& not_updated)
{
    auto run = compile(c.make().image(), flag, c.source);
    EXPECT_EQ(run->result.out, c.output + not_updated);
    EXPECT_EQ(run->result.status, 1);
    // Only the two inputs remain: a refused command leaves no "db.new" and no other file behind.
    EXPECT_EQ(run->files(), (std::vector<std::string>{"db", "src"}));
}

testkit::RunResult on_image(const testkit::TempDir& dir, const std::string& image,
                            std::vector<std::string> args)
{
    testkit::write_file(dir.file("db"), image);
    // "-k db" goes in front, so the caller's arguments follow it in their own order.
    args.insert(args.begin(), {"-k", "db"});
    return kbdtool(dir, args);
}

Change new_whats()
{
    return {"-W", "what\n", [](dbw::Database& db) { db.whats = "@(#)what\n"; }};
}

namespace {

// image with one NUL more at where, inside the block of kid or just behind
// it; the blocks after it move along.
std::string with_nul_at(const std::string& image, int kid, std::size_t where)
{
    // Offsets are compared against the unshifted image, so where is a position in the original
    // image.
    const auto at = dbw::entry(image, kid);
    auto grown = image;
    grown.insert(where, 1, '\0');
    // The directory lies before every block, so each entry's position e.at is the same in grown;
    // only offsets at or past where move up by one.
    for (const auto& e : dbw::directory(image))
        if (e.kid != kid && e.offset >= where)
            dbw::put_u32_at(grown, e.at + 4, e.offset + 1);
    // The block of kid keeps its offset and grows by one byte, e.g. a 40-byte block at 300 with
    // where = 340 becomes 41 bytes long.
    dbw::put_u32_at(grown, at.at + 8, at.size + 1);
    return grown;
}

}  // namespace

std::string with_unused_pool_byte(const std::string& image, int kid)
{
    const auto at = dbw::entry(image, kid);
    // A table block starts with its record count and its pool size, so the pool ends at offset + 8
    // + pool_size, e.g. 328 for a block at 300 with a 20-byte pool.
    const std::uint32_t pool_size = dbw::u32_at(image, at.offset + 4);
    auto gap_in_pool = with_nul_at(image, kid, at.offset + 8 + pool_size);
    // Counting the new NUL in the pool keeps the records right behind it, and their name offsets
    // still point at the same strings.
    dbw::put_u32_at(gap_in_pool, at.offset + 4, pool_size + 1);
    return gap_in_pool;
}

void expect_table_rewritten_in_own_layout(int kid, const Change& change)
{
    const auto canonical = several_devices().image();
    const auto at = dbw::entry(canonical, kid);
    const struct {
        const char* what;
        std::string image;
    } cases[] = {{"as written", canonical},
                 {"byte after the records", with_nul_at(canonical, kid, at.offset + at.size)},
                 {"unused byte in the pool", with_unused_pool_byte(canonical, kid)}};
    for (const auto& c : cases) {
        auto run = compile(c.image, change.flag, change.source);
        // All three layouts must give the same new file: the writer's image of several_devices()
        // with the change applied.
        EXPECT_EQ(run->result.status, 0) << c.what << ": " << run->result.out;
        auto expect = several_devices();
        change.apply(expect);
        EXPECT_EQ(run->new_file(), expect.image()) << change.flag << ", " << c.what;
    }
}

}  // namespace fixtures
