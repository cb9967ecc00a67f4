// The core-protocol view of small handmade XKB keymaps: column order,
// group repetition, the column cap and trim, and what cannot be shown.
#include "import/xkbcore.hpp"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <sstream>

namespace {

// Keycodes reach 300, so HI (280) and HI2 (281) lie above the core range for the keys_above count,
// while K1 and K2 are keycodes 10 and 11.
std::string keymap_text(const std::string& symbols)
{
    return "xkb_keymap {\n"
           "  xkb_keycodes { minimum = 8; maximum = 300;\n"
           "    <K1> = 10; <K2> = 11; <LFSH> = 50; <CAPS> = 66; <HI> = 280; <HI2> = 281; };\n"
           "  xkb_types { include \"complete\" };\n"
           "  xkb_compat { include \"complete\" };\n"
           "  xkb_symbols {\n" +
           symbols +
           "  };\n"
           "};\n";
}

// A row as keysym names, "-" for NoSymbol.
std::vector<std::uint32_t> row(const std::string& names)
{
    std::istringstream in{names};
    std::vector<std::uint32_t> out;
    // "-" stands for NoSymbol (0); every other word is a keysym name.
    for (std::string n; in >> n;)
        out.push_back(n == "-" ? 0 : xkb_keysym_from_name(n.c_str(), XKB_KEYSYM_NO_FLAGS));
    return out;
}

struct Case {
    const char* what;
    const char* symbols;
    const char* k1;  // expected rows of keycodes 10 and 11
    const char* k2;
    int keysyms_cut = 0;
    int multi_keysym_levels = 0;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class CoreColumns : public ::testing::TestWithParam<Case> {};

TEST_P(CoreColumns, RowsAsACoreClientSeesThem)
{
    const Case& c = GetParam();
    xkbcore::CoreMap core;
    std::string diagnostics;
    ASSERT_TRUE(xkbcore::compile_text(keymap_text(c.symbols), core, diagnostics)) << diagnostics;
    ASSERT_EQ(core.rows.size(), 248u);
    EXPECT_EQ(core.rows[10 - 8], row(c.k1));
    EXPECT_EQ(core.rows[11 - 8], row(c.k2));
    // The column count is taken from K1's expected row, so each case writes K1 at the full trimmed
    // width.
    EXPECT_EQ(core.columns, int(row(c.k1).size()));
    EXPECT_EQ(core.keysyms_cut, c.keysyms_cut);
    EXPECT_EQ(core.multi_keysym_levels, c.multi_keysym_levels);
}

// In columns_beyond_8 one group of eight levels needs ten columns; levels 7 and 8 (d, D) fall in
// columns 9 and 10, are cut and counted as 2; in the last case the level { a, b } gives NoSymbol
// and counts 1.
INSTANTIATE_TEST_SUITE_P(
    Xkbcore, CoreColumns,
    ::testing::Values(
        Case{"two_levels_need_no_repeat", "key <K1> { [ a, A ] }; key <K2> { [ Escape ] };", "a A", "Escape -"},
        Case{"further_levels_after_group_2",
             "key <K1> { type = \"FOUR_LEVEL\", [ q, Q, at, Greek_OMEGA ] }; key <K2> { [ a, A ] };",
             "q Q q Q at Greek_OMEGA", "a A a A - -"},
        Case{"second_group_in_columns_3_and_4",
             "key <K1> { [ a, A ], [ Cyrillic_ef, Cyrillic_EF ] }; key <K2> { [ Escape ] };",
             "a A Cyrillic_ef Cyrillic_EF", "Escape - Escape -"},
        Case{"one_group_key_repeated_in_every_group",
             "key <K1> { [ a, A ], [ b, B ], [ c, C ] }; key <K2> { [ x, X ] };", "a A b B c C", "x X x X x X"},
        Case{"two_groups_with_further_levels",
             "key <K1> { type[1] = \"FOUR_LEVEL\", type[2] = \"FOUR_LEVEL\","
             " [ a, A, ae, AE ], [ b, B, oslash, Oslash ] }; key <K2> { [ x, X ] };",
             "a A b B ae AE oslash Oslash", "x X x X - - - -"},
        Case{"empty_trailing_levels_trimmed",
             "key <K1> { type = \"FOUR_LEVEL\", [ a, A, NoSymbol, NoSymbol ] }; key <K2> { [ b ] };", "a A a A",
             "b - b -"},
        Case{"columns_beyond_8_cut_and_counted",
             "key <K1> { type = \"EIGHT_LEVEL\", [ a, A, b, B, c, C, d, D ] }; key <K2> { [ x ] };",
             "a A a A b B c C", "x - x - - - - -", 2},
        Case{"several_keysyms_on_a_level_are_NoSymbol", "key <K1> { [ { a, b }, A ] }; key <K2> { [ x ] };",
             "- A", "x -", 0, 1}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Xkbcore, ModifierMapAndKeysAbove255)
{
    xkbcore::CoreMap core;
    std::string diagnostics;
    ASSERT_TRUE(xkbcore::compile_text(keymap_text("key <K1> { [ a ] }; key <LFSH> { [ Shift_L ] };"
                                                  " key <CAPS> { [ Caps_Lock ] }; key <HI> { [ XF86Launch1 ] };"
                                                  // <HI2>: a modifier, no keysyms
                                                  " modifier_map Shift { <LFSH> }; modifier_map Lock { <CAPS> };"
                                                  " modifier_map Mod4 { <HI2> }; modifier_map Control { <K1> };"),
                                      core, diagnostics))
        << diagnostics;
    for (int k = 0; k < 256; ++k) {
        // Shift is 0x01 on keycode 50, Lock 0x02 on 66 and Control 0x04 on 10; the Mod4 of HI2 is
        // at keycode 281, outside the 256 entries.
        std::uint8_t expect = k == 50 ? 0x01 : k == 66 ? 0x02 : k == 10 ? 0x04 : 0;
        EXPECT_EQ(core.modmap[k], expect) << "keycode " << k;
    }
    // HI counts for its keysym and HI2 for its modifier, so both keys above 255 are reported.
    EXPECT_EQ(core.keys_above, 2);
}

TEST(Xkbcore, BrokenKeymapGivesTheLibrarysDiagnostics)
{
    xkbcore::CoreMap core;
    std::string diagnostics;
    // Truncated text cannot compile, and the library's messages must arrive in diagnostics.
    EXPECT_FALSE(xkbcore::compile_text("xkb_keymap { xkb_symbols { key <K1> { [ a ] ", core, diagnostics));
    EXPECT_NE(diagnostics, "");
}

}  // namespace
