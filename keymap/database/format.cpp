// Parsing the reserved table blocks. Every count and size comes from the
// file, so each is checked against the block before anything is allocated.
#include "database/bytes.hpp"
#include "database/database.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

using kbd::Cursor;

namespace {

struct Pool {
    std::span<const std::uint8_t> bytes;
    TableError error = TableError::none;

    std::string at(std::uint32_t offset)
    {
        const std::optional<std::size_t> length = length_at(offset);
        if (!length)
            return {};
        const auto name = bytes.subspan(offset, *length);
        return std::string(name.begin(), name.end());
    }

    // The length of the name at offset, up to its NUL; none, and the error
    // noted, when it lies outside the pool or has no NUL there.
    std::optional<std::size_t> length_at(std::uint32_t offset)
    {
        if (offset >= bytes.size()) {
            error = TableError::name_outside_pool;
            return std::nullopt;
        }
        auto rest = bytes.subspan(offset);
        auto nul = std::find(rest.begin(), rest.end(), std::uint8_t{0});
        if (nul == rest.end()) {
            error = TableError::name_unterminated;
            return std::nullopt;
        }
        return static_cast<std::size_t>(nul - rest.begin());
    }
};

// Reads count, names size and the pool, and checks that count records of
// record_size bytes follow within the block.
bool read_table_head(Cursor& c, std::size_t record_size, std::uint32_t& count, Pool& pool)
{
    count = c.u32();
    std::uint32_t names_size = c.u32();
    pool.bytes = c.bytes(names_size);
    return c.ok() && std::uint64_t{count} * record_size <= c.remaining();
}

template <typename Fill>
TableError parse_table(std::span<const std::uint8_t> block, std::size_t record_size, auto& out,
                       Fill fill)
{
    Cursor c(block);
    std::uint32_t count = 0;
    Pool pool;
    if (!read_table_head(c, record_size, count, pool))
        return TableError::does_not_fit;
    out.clear();
    out.resize(count);
    for (auto& rec : out)
        fill(c, pool, rec);
    if (pool.error != TableError::none) {
        out.clear();
        return pool.error;
    }
    return TableError::none;
}

}  // namespace

TableError parse_kd_name_block(std::span<const std::uint8_t> block,
                               std::vector<KeyDeviceNameEntry>& out)
{
    return parse_table(block, kd_record_size, out, [](Cursor& c, Pool& pool, auto& r) {
        r.name = pool.at(c.u32());
        r.kid = c.i32();
        r.modmap_name = pool.at(c.u32());
        r.min_keycode = c.i32();
        r.max_keycode = c.i32();
        r.columns = c.i32();
    });
}

TableError parse_modmap_block(std::span<const std::uint8_t> block, std::vector<ModmapEntry>& out)
{
    return parse_table(block, modmap_record_size, out, [](Cursor& c, Pool& pool, auto& r) {
        r.name = pool.at(c.u32());
        auto map = c.bytes(r.map.size());
        std::copy(map.begin(), map.end(), r.map.begin());
    });
}

TableError parse_details_block(std::span<const std::uint8_t> block,
                               std::vector<DetailsEntry>& out)
{
    return parse_table(block, details_record_size, out, [](Cursor& c, Pool& pool, auto& r) {
        r.name = pool.at(c.u32());
        r.keyboard_name = pool.at(c.u32());
        r.iftype = c.i32();
        r.language = c.i32();
        r.layout = c.i32();
        r.setup_key = c.u32();
        r.reset_key = c.u32();
        r.numlock_key = c.u32();
        r.setup_key_mask = c.i32();
        r.reset_key_mask = c.i32();
        r.num_leds = c.i32();
        r.num_toggle_keys = c.i32();
        r.num_nonrepeat_keys = c.i32();
        r.num_numericpad_keys = c.i32();
        for (auto& v : r.led_map)
            v = c.i32();
        for (auto& t : r.toggle_map)
            t = {c.u32(), c.i32(), c.i32(), c.i32()};
        for (auto& k : r.nonrepeat_map)
            k = c.u32();
        for (auto& k : r.numeric_map)
            k = c.u32();
    });
}

namespace {

// Checks a table block as parse_table and its reader do, and sees whether
// it is laid out as a rewrite lays it out: at least one record, each
// record's names (their pool offsets at names_at in the record) in the
// pool in record order and nothing else there, nothing after the last
// record, no record the rewrite leaves out (left_out).
template <std::size_t N, typename LeftOut>
TableCheck check_table(std::span<const std::uint8_t> block, std::size_t record_size,
                       const std::array<std::size_t, N>& names_at, LeftOut left_out)
{
    Cursor c(block);
    std::uint32_t count = 0;
    Pool pool;
    if (!read_table_head(c, record_size, count, pool))
        return {TableError::does_not_fit, 0, false};
    const auto records = c.bytes(std::size_t{count} * record_size);
    bool as_written = count > 0 && c.remaining() == 0;
    std::uint64_t expected = 0;  // where the next name belongs in the pool
    for (std::size_t i = 0; i < count; ++i) {
        const auto record = records.subspan(i * record_size, record_size);
        if (left_out(record))
            as_written = false;
        // Every name is looked at, as the parser does, so that the error
        // is the same one.
        for (const std::size_t at : names_at) {
            const std::uint32_t offset = Cursor(record.subspan(at)).u32();
            const std::optional<std::size_t> length = pool.length_at(offset);
            if (!length || offset != expected)
                as_written = false;
            if (length)
                expected += *length + 1;
        }
    }
    if (pool.error != TableError::none)
        return {pool.error, 0, false};
    return {TableError::none, count, as_written && expected == pool.bytes.size()};
}

bool none_left_out(std::span<const std::uint8_t>) { return false; }

}  // namespace

TableCheck check_kd_name_block(std::span<const std::uint8_t> block)
{
    // A record under a reserved kid is left out of every rewrite.
    return check_table(block, kd_record_size, std::array<std::size_t, 2>{0, 8},
                       [](std::span<const std::uint8_t> record) {
                           return skip_it(Cursor(record.subspan(4)).i32());
                       });
}

TableCheck check_modmap_block(std::span<const std::uint8_t> block)
{
    return check_table(block, modmap_record_size, std::array<std::size_t, 1>{0}, none_left_out);
}

TableCheck check_details_block(std::span<const std::uint8_t> block)
{
    return check_table(block, details_record_size, std::array<std::size_t, 2>{0, 4}, none_left_out);
}
