// -m and -M: modmap source, the exact dump, the bytes of the new file.
#include "compile.hpp"

#include <gtest/gtest.h>

namespace {

using fixtures::ErrorCase;

using fixtures::compile;

// A block of the given tokens, per_line of them on each line.
std::string block(const std::string& name, const std::vector<std::string>& tokens,
                  std::size_t per_line)
{
    std::string text = "Modmap name: " + name + "\n";
    for (std::size_t i = 0; i < tokens.size(); ++i)
        text += tokens[i] + ((i + 1) % per_line == 0 || i + 1 == tokens.size() ? "\n" : " ");
    return text + "$\n";
}

std::vector<std::string> dots(std::size_t n = 256) { return std::vector<std::string>(n, "."); }

TEST(Modmaps, AddsNewAndOverwritesLoadedInPlace)
{
    const auto db = fixtures::several_devices();
    auto us = dots();
    us[0] = "SC";
    us[50] = "L";
    auto fresh = dots();
    fresh[10] = "MS1";  // M and 1 are both Mod1
    fresh[11] = "x";
    fresh[12] = "-";
    fresh[254] = "5";
    fresh[255] = "SLC12345";
    // Twelve lines of 20 and one of 16; then sixteen of 16. Overwriting
    // alone, with no new modmap, changes the block as well.
    for (const bool with_new : {true, false}) {
        auto run = compile(db.image(), "-m",
                           "; modmaps\ntext outside a block is ignored\n" + block("usmm", us, 20) +
                               (with_new ? block("newmm", fresh, 16) : ""));
        EXPECT_EQ(run->result.out, "\"usmm\" already exists, overwriting.\n");
        EXPECT_EQ(run->result.status, 0);

        auto expect = db;
        (*expect.modmaps)[0] = dbw::modmap("usmm", {{0, 0x05}, {50, 0x02}});
        if (with_new)
            expect.modmaps->push_back(dbw::modmap("newmm", {{10, 0x09}, {254, 0x80}, {255, 0xff}}));
        EXPECT_EQ(run->new_file(), expect.image()) << "with a new modmap: " << with_new;
    }
}

// A loaded modmap's bytes are read from the old file until it is
// overwritten: every other map of a table of many must come through.
TEST(Modmaps, OverwritingOneOfManyKeepsEveryOtherMap)
{
    dbw::Database db;
    db.modmaps.emplace();
    for (int i = 0; i < 600; ++i)
        db.modmaps->push_back(dbw::modmap("mm" + std::to_string(i), {{i % 256, 1}, {(i * 7) % 256, 0x80}}));
    auto tokens = dots();
    tokens[3] = "C";
    auto run = compile(db.image(), "-m", block("mm550", tokens, 16));
    EXPECT_EQ(run->result.out, "\"mm550\" already exists, overwriting.\n");
    EXPECT_EQ(run->result.status, 0);
    auto expect = db;
    (*expect.modmaps)[550] = dbw::modmap("mm550", {{3, 0x04}});
    EXPECT_EQ(run->new_file(), expect.image());
}

TEST(Modmaps, WithoutBlocksTheDatabaseIsRewrittenUnchanged)
{
    const auto image = fixtures::several_devices().image();
    auto run = compile(image, "-m", "no block here\n");
    EXPECT_EQ(run->result.status, 0);
    EXPECT_EQ(run->new_file(), image);
}

TEST(Modmaps, DumpIsExactAndCompilesBackIntoANewDatabase)
{
    dbw::Database db;
    db.modmaps = std::vector<ModmapEntry>{dbw::modmap(
        "mm", {{0, 0x01}, {1, 0x02}, {2, 0x04}, {3, 0x08}, {4, 0x10}, {5, 0x20}, {6, 0x40},
               {7, 0x80}, {16, 0x09}, {255, 0xff}})};
    // A row of every modifier on every key is too long for the line -m
    // reads: it is written single-spaced, without its comment.
    std::string full_row = "SLC12345";
    ModifierMap::Bytes map{};
    std::ranges::copy(db.modmaps->front().map.bytes(), map.begin());
    for (int k = 32; k < 48; ++k) {
        map[static_cast<std::size_t>(k)] = 0xff;
        full_row += k > 32 ? " SLC12345" : "";
    }
    db.modmaps->front().map = map;
    testkit::TempDir dir;
    auto r = fixtures::on_image(dir, db.image(), {"-M", "mm"});
    EXPECT_EQ(r.status, 0);

    std::string expect =
        "Modmap name: mm\n"
        ";0  1   2   3   4   5   6   7   8   9   a   b   c   d   e   f\n"
        "S   L   C   1   2   3   4   5   .   .   .   .   .   .   .   .    ;; 00-0f\n"
        "S1  .   .   .   .   .   .   .   .   .   .   .   .   .   .   .    ;; 10-1f\n" +
        full_row + "\n";
    const char* ranges[] = {"30-3f", "40-4f", "50-5f", "60-6f", "70-7f", "80-8f",
                            "90-9f", "a0-af", "b0-bf", "c0-cf", "d0-df", "e0-ef"};
    for (const char* range : ranges)
        expect += std::string(".   .   .   .   .   .   .   .   .   .   .   .   .   .   .   .  "
                              "  ;; ") +
                  range + "\n";
    expect += ".   .   .   .   .   .   .   .   .   .   .   .   .   .   .   SLC12345  ;; f0-ff\n"
              "$\t;; end of data\n";
    EXPECT_EQ(r.out, expect);

    // Read back into a database that does not exist yet.
    auto run = compile(std::nullopt, "-m", r.out);
    EXPECT_EQ(run->result.out,
              "Can't open \"db\"!\nI'm assuming it doesn't exist yet, I'll create something.\n");
    EXPECT_EQ(run->result.status, 0);
    EXPECT_EQ(run->new_file(), db.image());
    EXPECT_EQ(fixtures::kbdtool(run->dir, {"-k", "db.new", "-M", "mm"}).out, expect);
}

// A command that leaves the modmaps alone writes their block as every
// rewrite lays it out, also when the old file laid it out otherwise (a
// rewrite may copy only a block laid out that way).
TEST(Modmaps, UnchangedTableIsWrittenInTheRewritesLayout)
{
    fixtures::expect_table_rewritten_in_own_layout(KID_MODMAPS);
    auto fresh = dots();
    fresh[64] = "M1";
    fixtures::expect_table_rewritten_in_own_layout(
        KID_MODMAPS, {"-m", block("frmm", fresh, 16), [](dbw::Database& db) {
                          db.modmaps->push_back(dbw::modmap("frmm", {{64, 0x08}}));
                      }});
}

TEST(Modmaps, TwoHundredNewModmapsFitOneRun)
{
    std::string source;
    for (int i = 0; i < 200; ++i)
        source += block("m" + std::to_string(i), dots(), 16);
    auto run = compile(fixtures::several_devices().image(), "-m", source);
    EXPECT_EQ(run->result.status, 0) << run->result.out;
    EXPECT_EQ(dbw::u32_at(run->new_file(), dbw::entry(run->new_file(), KID_MODMAPS).offset), 202u);
}

class ModmapError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ModmapError, NothingIsWritten)
{
    fixtures::expect_refused("-m", GetParam(), "Errors, modmap table not updated.\n");
}

std::string many_new_modmaps(int n)
{
    std::string source;
    for (int i = 0; i < n; ++i)
        source += block("m" + std::to_string(i), dots(), 16);
    return source;
}

INSTANTIATE_TEST_SUITE_P(
    Kbdtool, ModmapError,
    ::testing::Values(
        ErrorCase{"257_tokens", block("m", dots(257), 16),
                  "\"m\": Wrong number of modifiers!  Expected 256, got 257\n"},
        ErrorCase{"255_tokens", block("m", dots(255), 20),
                  "\"m\": Wrong number of modifiers!  Expected 256, got 255\n"},
        ErrorCase{"line_without_token", "Modmap name: m\n\t\n$\n",
                  "\t\n\n****Syntax error\n"
                  "\"m\": Wrong number of modifiers!  Expected 256, got 0\n"},
        // The old map must not be left half overwritten.
        ErrorCase{"cut_off_block", "Modmap name: usmm\n. . S\n",
                  "\"usmm\" already exists, overwriting.\n"
                  "\"usmm\":  the file ends before the \"$\" line of its block!\n"},
        ErrorCase{"name_line_without_name", "Modmap name:\n" + block("m", dots(), 16).substr(15),
                  "Modmap name:\n\n****Syntax error: no modmap name\n"},
        ErrorCase{"new_name_twice", block("n", dots(), 16) + block("n", dots(), 16),
                  "\"n\":  named more than once in \"src\"!\n"},
        ErrorCase{"loaded_name_twice", block("demm", dots(), 16) + block("demm", dots(), 16),
                  "\"demm\" already exists, overwriting.\n"
                  "\"demm\":  named more than once in \"src\"!\n"},
        ErrorCase{"token_of_50_characters",
                  [] {
                      auto t = dots();
                      t[3] = std::string(50, 'S');
                      return block("m", t, 16);
                  }(),
                  "\"m\":  token \"" + std::string(50, 'S') +
                      "\" is longer than 49 characters!\n"},
        ErrorCase{"201_new_modmaps", many_new_modmaps(201),
                  "\"src\":  more than 200 new modmaps in one file!\n"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Modmaps, DumpFailures)
{
    testkit::TempDir dir;
    auto r = fixtures::kbdtool(dir, {"-k", "db", "-M", "usmm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Can't open \"db\"!\n");

    r = fixtures::on_image(dir, fixtures::several_devices().image(), {"-M", "USMM"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Modmap \"USMM\" not found!\n");
}

}  // namespace
