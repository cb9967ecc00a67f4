// Reading the reserved table blocks. Every count and size comes from the
// file, so each is checked against the block before anything is allocated.
#include "database/bytes.hpp"
#include "database/database.hpp"
#include "database/populate.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <vector>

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

// A table block read through a small buffer: its head and names pool
// whole, then its records a piece at a time, so that reading a table of
// megabytes costs a copy of its bytes, not a page of memory for each of
// its pages. error is does_not_fit when the head or the records do not fit
// the block or the file does not hold the bytes; the names' errors are
// pool.error.
struct StreamedTable {
    TableError error = TableError::none;
    std::uint32_t count = 0;
    bool records_end_block = false;  // nothing after the last record
    std::vector<std::uint8_t> names;
    Pool pool;

    TableError result() const { return error != TableError::none ? error : pool.error; }
};

// Each fills one in-memory record from its stored bytes, told the table
// and which of its records this is.

void fill_kd_record(Cursor& c, StreamedTable& t, KeyDeviceNameEntry& r, std::size_t /*index*/)
{
    Pool& pool = t.pool;
    r.name = pool.at(c.u32());
    r.kid = c.i32();
    r.modmap_name = pool.at(c.u32());
    r.min_keycode = c.i32();
    r.max_keycode = c.i32();
    r.columns = c.i32();
}

void fill_details_record(Cursor& c, StreamedTable& t, DetailsEntry& r, std::size_t /*index*/)
{
    Pool& pool = t.pool;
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
}


// Hands each record's bytes, and its index in the table, to each, in
// order, until each returns false.
template <typename Each>
void stream_table(std::size_t block_size, const BlockSource& read, std::size_t record_size,
                  StreamedTable& t, Each each)
{
    std::array<std::uint8_t, 8> head{};
    if (block_size < head.size() || !read(0, head)) {
        t.error = TableError::does_not_fit;
        return;
    }
    Cursor h(head);
    t.count = h.u32();
    const std::uint32_t names_size = h.u32();
    const std::size_t after_head = block_size - head.size();
    if (names_size > after_head || std::uint64_t{t.count} * record_size > after_head - names_size) {
        t.error = TableError::does_not_fit;
        return;
    }
    t.names.resize(names_size);
    if (!read(head.size(), t.names)) {
        t.error = TableError::does_not_fit;
        return;
    }
    t.pool.bytes = t.names;
    const std::size_t records_at = head.size() + names_size;
    t.records_end_block = records_at + std::size_t{t.count} * record_size == block_size;
    constexpr std::size_t piece_bytes = std::size_t{64} * 1024;
    const std::size_t per_piece = std::max<std::size_t>(1, piece_bytes / record_size);
    std::vector<std::uint8_t> piece(std::min<std::size_t>(t.count, per_piece) * record_size);
    for (std::size_t first = 0; first < t.count; first += per_piece) {
        const std::size_t n = std::min<std::size_t>(per_piece, t.count - first);
        const auto records = std::span(piece).first(n * record_size);
        if (!read(records_at + first * record_size, records)) {
            t.error = TableError::does_not_fit;
            return;
        }
        for (std::size_t i = 0; i < n; ++i)
            if (!each(std::span<const std::uint8_t>(records).subspan(i * record_size, record_size),
                      first + i))
                return;
    }
}

// Checks a table block as its reader does, and sees whether it is laid
// out as a rewrite lays it out: at least one record, each record's names
// (their pool offsets at names_at in the record) in the pool in record
// order and nothing else there, nothing after the last record, no record
// the rewrite leaves out (left_out).
template <std::size_t N, typename LeftOut>
TableCheck check_table(std::size_t block_size, const BlockSource& read, std::size_t record_size,
                       const std::array<std::size_t, N>& names_at, LeftOut left_out)
{
    StreamedTable t;
    bool as_written = true;
    std::uint64_t expected = 0;  // where the next name belongs in the pool
    stream_table(block_size, read, record_size, t, [&](std::span<const std::uint8_t> record, std::size_t) {
        if (left_out(record))
            as_written = false;
        // Every name is looked at, as the reader does, so that the error
        // is the same one.
        for (const std::size_t at : names_at) {
            const std::uint32_t offset = Cursor(record.subspan(at)).u32();
            const std::optional<std::size_t> length = t.pool.length_at(offset);
            if (!length || offset != expected)
                as_written = false;
            if (length)
                expected += *length + 1;
        }
        return true;
    });
    if (const TableError error = t.result(); error != TableError::none)
        return {error, 0, false};
    as_written = as_written && t.count > 0 && t.records_end_block && expected == t.pool.bytes.size();
    return {TableError::none, t.count, as_written};
}

// A table read whole: its records filled in order by fill; cleared on an
// error.
template <typename Entry, typename Fill>
TableError read_records(std::size_t block_size, const BlockSource& read, std::size_t record_size,
                        std::vector<Entry>& out, Fill fill)
{
    out.clear();
    StreamedTable t;
    stream_table(block_size, read, record_size, t, [&](std::span<const std::uint8_t> record, std::size_t index) {
        if (out.empty())
            kbd::reserve_populated(out, t.count);
        Cursor c(record);
        fill(c, t, out.emplace_back(), index);
        return true;
    });
    const TableError error = t.result();
    if (error != TableError::none)
        out.clear();
    return error;
}

// Hands each record, as fill makes it, to each, in order; stops at a name
// that is not sound.
template <typename Value, typename Fill, typename Each>
TableError visit_records(std::size_t block_size, const BlockSource& read, std::size_t record_size, Fill fill,
                         const Each& each)
{
    StreamedTable t;
    Value value{};
    stream_table(block_size, read, record_size, t, [&](std::span<const std::uint8_t> record, std::size_t index) {
        Cursor c(record);
        fill(c, t, value, index);
        if (t.pool.error != TableError::none)
            return false;
        each(value);
        return true;
    });
    return t.result();
}

bool none_left_out(std::span<const std::uint8_t>) { return false; }

// A modmap table's maps, read through the records when first looked at.
class LazyMaps final : public StoredMaps {
public:
    LazyMaps(BlockSource read, std::size_t records_at, std::size_t count)
        : read_(std::move(read)), records_at_(records_at), count_(count)
    {
    }

    std::span<const std::uint8_t, 256> map(std::size_t i) const override
    {
        static constexpr ModifierMap::Bytes zeros{};
        if (!filled_)
            fill();
        if (failed_ || i >= count_)
            return zeros;
        return std::span<const std::uint8_t, 256>(maps_.get() + i * 256, 256);
    }
    bool failed() const override { return failed_; }
    bool out_of_memory() const override { return no_memory_; }

private:
    // Nothing here throws: a map is looked at where no error can be
    // returned, so a failure reads as zeros and failed() tells.
    void fill() const
    {
        filled_ = true;
        constexpr std::size_t piece_bytes = std::size_t{64} * 1024;
        const std::size_t per_piece = piece_bytes / modmap_record_size;
        maps_.reset(new (std::nothrow) std::uint8_t[count_ * 256]);
        const std::unique_ptr<std::uint8_t[]> piece(
            new (std::nothrow) std::uint8_t[std::min(count_, per_piece) * modmap_record_size]);
        if (!maps_ || !piece) {
            failed_ = no_memory_ = true;
            return;
        }
        kbd::populate(maps_.get(), count_ * 256);
        for (std::size_t first = 0; first < count_; first += per_piece) {
            const std::size_t n = std::min(per_piece, count_ - first);
            if (!read_(records_at_ + first * modmap_record_size,
                       std::span(piece.get(), n * modmap_record_size))) {
                failed_ = true;
                return;
            }
            for (std::size_t i = 0; i < n; ++i)
                std::copy_n(piece.get() + i * modmap_record_size + 4, 256, maps_.get() + (first + i) * 256);
        }
    }

    BlockSource read_;
    std::size_t records_at_;
    std::size_t count_;
    mutable bool filled_ = false;
    mutable bool failed_ = false;
    mutable bool no_memory_ = false;
    mutable std::unique_ptr<std::uint8_t[]> maps_;
};

}  // namespace

TableCheck check_kd_name_block(std::size_t block_size, const BlockSource& read)
{
    // A record under a reserved kid is left out of every rewrite.
    return check_table(block_size, read, kd_record_size, std::array<std::size_t, 2>{0, 8},
                       [](std::span<const std::uint8_t> record) {
                           return skip_it(Cursor(record.subspan(4)).i32());
                       });
}

TableCheck check_modmap_block(std::size_t block_size, const BlockSource& read)
{
    return check_table(block_size, read, modmap_record_size, std::array<std::size_t, 1>{0}, none_left_out);
}

TableCheck check_details_block(std::size_t block_size, const BlockSource& read)
{
    return check_table(block_size, read, details_record_size, std::array<std::size_t, 2>{0, 4},
                       none_left_out);
}

TableError visit_kd_name_block(std::size_t block_size, const BlockSource& read,
                               const std::function<void(const KeyDeviceNameEntry&)>& each)
{
    return visit_records<KeyDeviceNameEntry>(block_size, read, kd_record_size, fill_kd_record, each);
}

TableError visit_modmap_names(std::size_t block_size, const BlockSource& read,
                              const std::function<void(const std::string&)>& each)
{
    return visit_records<std::string>(
        block_size, read, modmap_record_size,
        [](Cursor& c, StreamedTable& t, std::string& name, std::size_t) { name = t.pool.at(c.u32()); }, each);
}

TableError read_kd_name_block(std::size_t block_size, const BlockSource& read,
                              std::vector<KeyDeviceNameEntry>& out)
{
    return read_records(block_size, read, kd_record_size, out, fill_kd_record);
}

TableError read_modmap_block(std::size_t block_size, const BlockSource& read, std::vector<ModmapEntry>& out)
{
    std::shared_ptr<const LazyMaps> maps;
    return read_records(block_size, read, modmap_record_size, out,
                        [&](Cursor& c, StreamedTable& t, ModmapEntry& r, std::size_t index) {
                            if (!maps)
                                maps = std::make_shared<const LazyMaps>(read, 8 + t.names.size(), t.count);
                            r.name = t.pool.at(c.u32());
                            r.map = ModifierMap::stored(maps, index);
                        });
}

TableError read_details_block(std::size_t block_size, const BlockSource& read, std::vector<DetailsEntry>& out)
{
    return read_records(block_size, read, details_record_size, out, fill_details_record);
}
