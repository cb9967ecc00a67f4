// -d: one keymap as keymap source text, which -s reads back.
#include "commands/commands.hpp"
#include "database/database.hpp"
#include "messages.hpp"
#include "sources/keysyms.hpp"
#include "sources/rows.hpp"
#include "sources/source.hpp"
#include "sources/tokens.hpp"

#include <algorithm>
#include <cstdio>

namespace {

struct Geometry {
    std::string name = "NoName";
    std::string modmap_name = "NoName";
    int min_keycode;
    int max_keycode;
    int columns = 4;
};

// A keymap without a name record gets the shape the terminals assume for
// such keymaps.
Geometry geometry_of(int kid, unsigned count)
{
    if (const KeyDeviceNameEntry* r = QZKlookup_kd_by_id(kid))
        return {r->name, r->modmap_name, r->min_keycode, r->max_keycode, r->columns};
    Geometry g;
    g.min_keycode = kid < 32 || (kid >= 100 && kid <= 200) ? 10 : 8;
    g.max_keycode = static_cast<int>(g.min_keycode + static_cast<long long>(count / 4) - 1);
    return g;
}

Keysym keysym_at(const std::vector<std::uint8_t>& block, unsigned i)
{
    const std::uint8_t* b = block.data() + 4 * std::size_t{i};
    return Keysym{b[0]} << 24 | Keysym{b[1]} << 16 | Keysym{b[2]} << 8 | Keysym{b[3]};
}

}  // namespace

int dump_keysym_table(const char* database, const char* name, int kid, int zero_rows)
{
    if (read_header(database) != HEADER_LOADED)
        return 0;
    read_kd_name_table();
    read_modmap_table();
    if (name) {
        const KeyDeviceNameEntry* r = QZKlookup_kd_by_name(name);
        if (!r) {
            std::printf(msg::kd_not_found, name);
            return 0;
        }
        kid = r->kid;
    }
    const auto block = read_keymap(kid);
    if (!block) {
        std::printf(msg::could_not_read_keymap, name ? name : "", kid);
        return 0;
    }
    const unsigned count = calc_keysyms(static_cast<unsigned>(block->size()));
    const Geometry g = geometry_of(kid, count);

    // A generated kid is not written out: read back, the name finds it.
    if (kid < 20000)
        print_fitted(msg::dump_name_with_id, g.name.c_str(), kid);
    else
        print_fitted(msg::dump_name, g.name.c_str());
    print_fitted(msg::dump_geometry, g.modmap_name.c_str(), g.min_keycode, g.max_keycode,
                g.columns);

    unsigned row = static_cast<unsigned>(g.min_keycode);
    if (zero_rows)
        row = kid < 32 ? 2 : 0;
    // Rows follow the record's columns, but never past the block: a record
    // whose columns do not divide the block ends with a short row, and one
    // without a usable column count gets one keysym a row.
    const unsigned columns = g.columns >= 1 ? static_cast<unsigned>(g.columns) : 1;
    std::vector<Keysym> keys;
    for (unsigned i = 0; i < count; ++row) {
        keys.clear();
        for (unsigned c = 0; c < columns && i < count; ++c, ++i)
            keys.push_back(keysym_at(*block, i));
        std::fputs(keymap_row_text(keys, row).c_str(), stdout);
    }
    std::fputs(msg::dump_end, stdout);
    return 1;
}
