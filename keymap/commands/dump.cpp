// -d: one keymap as keymap source text, which -s reads back.
#include "commands/commands.hpp"
#include "commands/texts.hpp"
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
    unsigned row = static_cast<unsigned>(g.min_keycode);
    if (zero_rows)
        row = kid < 32 ? 2 : 0;
    // A generated kid is not written out: read back, the name finds it.
    const KeyDeviceNameEntry header{kid, g.min_keycode, g.max_keycode, g.columns, g.name, g.modmap_name};
    std::fputs(keymap_text(header, *block, row, kid < 20000).c_str(), stdout);
    return 1;
}

std::string keymap_text(const KeyDeviceNameEntry& record, std::span<const std::uint8_t> block,
                        unsigned first_row, bool with_kid)
{
    std::string text = with_kid ? fitted_format(msg::dump_name_with_id, record.name.c_str(), record.kid)
                                : fitted_format(msg::dump_name, record.name.c_str());
    text += fitted_format(msg::dump_geometry, record.modmap_name.c_str(), record.min_keycode,
                          record.max_keycode, record.columns);
    // Rows follow the record's columns, but never past the block: a record
    // whose columns do not divide the block ends with a short row, and one
    // without a usable column count gets one keysym a row.
    const std::size_t count = calc_keysyms(static_cast<unsigned>(block.size()));
    const std::size_t columns = record.columns >= 1 ? static_cast<std::size_t>(record.columns) : 1;
    std::vector<Keysym> keys;
    unsigned row = first_row;
    for (std::size_t i = 0; i < count; ++row) {
        keys.clear();
        for (std::size_t c = 0; c < columns && i < count; ++c, ++i) {
            const std::uint8_t* b = block.data() + 4 * i;
            keys.push_back(Keysym{b[0]} << 24 | Keysym{b[1]} << 16 | Keysym{b[2]} << 8 | Keysym{b[3]});
        }
        text += keymap_row_text(keys, row);
    }
    return text + msg::dump_end;
}
