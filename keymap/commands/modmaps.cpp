// -m and -M: modmaps as text, one modifier token per keycode 0-255.
#include "commands/commands.hpp"
#include "commands/texts.hpp"
#include "database/database.hpp"
#include "database/fileptr.hpp"
#include "database/rewrite.hpp"
#include "messages.hpp"
#include "sources/rows.hpp"
#include "sources/source.hpp"
#include "sources/tokens.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using kbd::max_token_length;
using kbd::split_tokens;

// The cap handed to BlockNames, with the too_many_modmaps message, for each run of
// add_to_modmap_table; it is not const, so other code can change it.
std::size_t new_records_per_run = 200;

namespace {

// The most tokens split_tokens takes from one line; a line it returns none from is reported as a
// syntax error.
constexpr std::size_t tokens_per_line = 20;
constexpr int modifiers_per_map = 256;

// Compares exactly the 12 characters of "Modmap name:"; the caller skips every other line between
// blocks.
bool is_name_line(const LineBuffer& line) { return std::strncmp(line.data(), "Modmap name:", 12) == 0; }

struct Block {
    std::array<std::uint8_t, 256> map{};
    bool ended = false;
};

// Reads one block's modifier lines up to its "$" line. Any fault sets
// errors; the map is taken only from a whole block.
Block read_block(std::FILE* in, const std::string& name, bool& errors)
{
    Block b;
    int tokens = 0;
    LineBuffer line;
    while (read_a_line(in, line)) {
        if (line[0] == '$') {
            b.ended = true;
            break;
        }
        const auto found = split_tokens(line.data(), tokens_per_line);
        if (found.empty()) {
            std::printf(msg::syntax_error, line.data());
            errors = true;
            continue;
        }
        for (auto token : found) {
            if (token.size() > max_token_length) {
                std::printf(msg::token_too_long, name.c_str(), std::string(token).c_str());
                errors = true;
            }
            // Tokens past 256 are still counted though not stored, so the count message reports
            // the real total: 260 tokens keep the first 256 and report 260.
            if (tokens < modifiers_per_map)
                b.map[static_cast<std::size_t>(tokens)] = modifier_bits(token);
            ++tokens;
        }
    }
    if (!b.ended) {
        // A read error is reported once the caller has stopped reading.
        if (!std::ferror(in))
            std::printf(msg::block_not_ended, name.c_str());
        errors = true;
    } else if (tokens != modifiers_per_map) {
        std::printf(msg::wrong_modifier_count, name.c_str(), modifiers_per_map, tokens);
        errors = true;
    }
    return b;
}

}  // namespace

int add_to_modmap_table(const char* database, const char* source)
{
    FilePtr in = open_for_change(database, true, KID_MODMAPS, source);
    if (!in)
        return 0;
    std::vector<ModmapEntry> staged;
    BlockNames names(source, new_records_per_run, msg::too_many_modmaps);
    bool errors = false;
    LineBuffer line;
    try {
        while (read_a_line(in.get(), line)) {
            if (!is_name_line(line))
                continue;
            char name_buf[sizeof(LineBuffer)] = "";
            // %149s takes the first whitespace-free word after the label; a bare label leaves
            // has_name false.
            const bool has_name = std::sscanf(line.data(), "Modmap name: %149s", name_buf) == 1;
            const std::string name = name_buf;
            // A block without a name is still read, for its own faults and
            // to find the next one.
            ModmapEntry* loaded = nullptr;
            // Starting at refused means an unnamed block is read but never applied or staged.
            auto target = BlockTarget::refused;
            if (!has_name) {
                std::printf(msg::modmap_without_name, line.data());
                errors = true;
            } else {
                loaded = QZKlookup_modmap(name);
                target = names.place(name, loaded != nullptr, staged.size(), errors);
            }

            const Block b = read_block(in.get(), name, errors);
            // A block without its "$" line means the input ran out or failed, so there is nothing
            // further to scan.
            if (!b.ended)
                break;
            if (target == BlockTarget::loaded) {
                // A loaded record is changed in place; clearing the flag makes the rewrite write
                // the modmap table from memory instead of copying the old block.
                loaded->map = b.map;
                modmap_block_as_written = false;
            } else if (target == BlockTarget::new_record)
                staged.push_back({name, b.map});
        }
    } catch (const std::bad_alloc&) {
        std::fputs(msg::modmaps_out_of_memory, stdout);
        return 0;
    }
    if (!source_accepted(in.get(), source, errors, msg::modmaps_not_updated))
        return 0;
    return write_all(database, {}, staged, {}, nullptr, {});
}

int dump_modmap(const char* database, const char* name)
{
    if (read_header(database) != HEADER_LOADED)
        return 0;
    read_kd_name_table();
    read_modmap_table();
    const ModmapEntry* m = QZKlookup_modmap(name);
    if (!m) {
        std::printf(msg::modmap_not_found, name);
        return 0;
    }
    // Looking at the map makes the loaded table read its stored maps, so modmap_maps_read can
    // report a file that no longer holds them before any text is printed.
    m->map.bytes();
    if (!modmap_maps_read())
        return 0;
    std::fputs(modmap_text(*m).c_str(), stdout);
    return 1;
}

std::string modmap_text(const ModmapEntry& modmap)
{
    std::string text = fitted_format(msg::modmap_dump_name, modmap.name.c_str());
    text += msg::modmap_dump_heading;
    // Sixteen rows of sixteen keycodes each: first 240 takes bytes 240-255, and each row is
    // labelled with its first keycode.
    for (unsigned first = 0; first < 256; first += 16)
        text += modmap_row_text(modmap.map.bytes().subspan(first).first<16>(), first);
    return text + msg::dump_end;
}
