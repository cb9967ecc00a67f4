#include "database/rewrite.hpp"

#include "database/bytes.hpp"
#include "database/fileptr.hpp"
#include "database/populate.hpp"
#include "messages.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

std::vector<KeyDeviceNameEntry> new_keymaps;
std::vector<NewKeysymBlock> new_keysyms;
std::vector<DetailsEntry> new_details;
int id_seed = 20000;

using kbd::put_u32;

bool skip_it(int kid)
{
    return kid == KID_KEYDEVICE_NAMES || kid == KID_MODMAPS || kid == KID_DETAILS;
}

namespace {

void put_i32(std::string& out, int v) { put_u32(out, static_cast<std::uint32_t>(v)); }

void put_cstr(std::string& out, const std::string& s)
{
    out += s;
    out.push_back('\0');
}

// Each table block is assembled in memory: count, names size, pool,
// records. Pool offsets are handed out in the order the strings are
// written, old records first, so the two walks cannot disagree.

void write_kd_names(std::string& pool, std::span<const KeyDeviceNameEntry> records)
{
    for (const auto& r : records) {
        if (skip_it(r.kid))
            continue;
        put_cstr(pool, r.name);
        put_cstr(pool, r.modmap_name);
    }
}

std::uint32_t write_keydevice_names_table(std::string& out,
                                          std::span<const KeyDeviceNameEntry> records,
                                          std::uint32_t pool_offset)
{
    for (const auto& r : records) {
        if (skip_it(r.kid))
            continue;
        put_u32(out, pool_offset);
        pool_offset += static_cast<std::uint32_t>(r.name.size() + 1);
        put_i32(out, r.kid);
        put_u32(out, pool_offset);
        pool_offset += static_cast<std::uint32_t>(r.modmap_name.size() + 1);
        put_i32(out, r.min_keycode);
        put_i32(out, r.max_keycode);
        put_i32(out, r.columns);
    }
    return pool_offset;
}

void write_mm_names(std::string& pool, std::span<const ModmapEntry> records)
{
    for (const auto& r : records)
        put_cstr(pool, r.name);
}

std::uint32_t write_modmap_table(std::string& out, std::span<const ModmapEntry> records,
                                 std::uint32_t pool_offset)
{
    for (const auto& r : records) {
        put_u32(out, pool_offset);
        pool_offset += static_cast<std::uint32_t>(r.name.size() + 1);
        const auto map = r.map.bytes();
        out.append(reinterpret_cast<const char*>(map.data()), map.size());
    }
    return pool_offset;
}

void write_detail_names(std::string& pool, std::span<const DetailsEntry> records)
{
    for (const auto& r : records) {
        put_cstr(pool, r.name);
        put_cstr(pool, r.keyboard_name);
    }
}

// A details record is large (7224 bytes); it is assembled in place and
// appended whole.
std::uint32_t write_detail_names_table(std::string& out, std::span<const DetailsEntry> records,
                                       std::uint32_t pool_offset)
{
    std::array<char, details_record_size> rec;
    for (const auto& r : records) {
        char* p = rec.data();
        const auto put = [&p](std::uint32_t v) {
            p[0] = static_cast<char>(v >> 24);
            p[1] = static_cast<char>(v >> 16);
            p[2] = static_cast<char>(v >> 8);
            p[3] = static_cast<char>(v);
            p += 4;
        };
        put(pool_offset);
        pool_offset += static_cast<std::uint32_t>(r.name.size() + 1);
        put(pool_offset);
        pool_offset += static_cast<std::uint32_t>(r.keyboard_name.size() + 1);
        for (int v : {r.iftype, r.language, r.layout})
            put(static_cast<std::uint32_t>(v));
        for (Keysym k : {r.setup_key, r.reset_key, r.numlock_key})
            put(k);
        for (int v : {r.setup_key_mask, r.reset_key_mask, r.num_leds, r.num_toggle_keys,
                      r.num_nonrepeat_keys, r.num_numericpad_keys})
            put(static_cast<std::uint32_t>(v));
        for (int v : r.led_map)
            put(static_cast<std::uint32_t>(v));
        for (const auto& t : r.toggle_map) {
            put(t.keysym);
            for (int v : {t.value1, t.value2, t.value3})
                put(static_cast<std::uint32_t>(v));
        }
        for (Keysym k : r.nonrepeat_map)
            put(k);
        for (Keysym k : r.numeric_map)
            put(k);
        out.append(rec.data(), rec.size());
    }
    return pool_offset;
}

// One table block written afresh from the loaded records and the staged
// ones; empty when no record is left to write.
template <typename Entry, typename Names, typename Records>
std::string fresh_table(std::span<const Entry> loaded, std::span<const Entry> staged,
                        std::size_t record_size, Names write_names, Records write_records)
{
    std::string pool;
    write_names(pool, loaded);
    write_names(pool, staged);
    // The records go straight behind the pool, so that a large table is
    // built once, never copied; the count, known once they are written
    // (some may be skipped), goes in front of them.
    std::string block;
    block.reserve(8 + pool.size() + record_size * (loaded.size() + staged.size()));
    put_u32(block, 0);
    put_u32(block, static_cast<std::uint32_t>(pool.size()));
    block.append(pool);
    const std::size_t records_at = block.size();
    write_records(block, staged, write_records(block, loaded, 0));
    const std::size_t count = (block.size() - records_at) / record_size;
    if (count == 0)
        return {};
    std::string head;
    put_u32(head, static_cast<std::uint32_t>(count));
    block.replace(0, head.size(), head);
    return block;
}

// A table that a command only added records to, whose loaded part the old
// file holds as a rewrite lays it out: the old pool and the old records are
// copied, each followed by what the added records bring, under a new count
// and pool size. The bytes are those of the table written afresh.
struct Extension {
    std::string head;              // count and pool size
    std::int64_t pool_at = 0;      // in the old file; its records follow it
    std::size_t pool_size = 0;
    std::string added_pool;
    std::size_t records_size = 0;
    std::string added_records;

    std::size_t size() const
    {
        return head.size() + pool_size + added_pool.size() + records_size + added_records.size();
    }
};

// Where a block's bytes come from: memory, the old database, or both.
struct Block {
    int kid;
    std::size_t size;
    const std::string* bytes = nullptr;               // a table or the what strings
    const NewKeysymBlock* keysyms = nullptr;          // a staged keymap
    const KeytableHeaderEntry* old = nullptr;         // copied from keysym_file
    const Extension* extension = nullptr;             // a table added to
};

// A table to be written afresh that load_for_change never read: a fault of
// this program, which must not cost the new file the table's records.
struct TableNotRead {};

// What a table's block is made from; kept until the file is written.
struct TableBytes {
    std::string fresh;
    Extension extension;
};

// The block of a table, or none when it has no record: copied from the old
// file when no loaded record changed (and extended when records were
// staged), else written afresh from the loaded records, which
// load_for_change then has read.
template <typename Entry, typename Names, typename Records>
std::optional<Block> table_block(int kid, bool as_written, std::span<const Entry> loaded,
                                 std::span<const Entry> staged, std::size_t record_size,
                                 Names write_names, Records write_records, TableBytes& bytes)
{
    const TableAtLoad* at_load = table_at_load(kid);
    const KeytableHeaderEntry* old = as_written && at_load ? &at_load->block : nullptr;
    const std::uint64_t old_records = at_load ? std::uint64_t{at_load->records} * record_size : 0;
    if (old && 8 + old_records <= static_cast<std::uint64_t>(old->size)) {
        const auto old_size = static_cast<std::size_t>(old->size);
        if (staged.empty())
            return Block{kid, old_size, nullptr, nullptr, old};
        Extension& x = bytes.extension;
        x.pool_at = old->offset + 8;
        x.pool_size = old_size - 8 - static_cast<std::size_t>(old_records);
        x.records_size = static_cast<std::size_t>(old_records);
        write_names(x.added_pool, staged);
        write_records(x.added_records, staged, static_cast<std::uint32_t>(x.pool_size));
        put_u32(x.head, static_cast<std::uint32_t>(at_load->records + x.added_records.size() / record_size));
        put_u32(x.head, static_cast<std::uint32_t>(x.pool_size + x.added_pool.size()));
        return Block{kid, x.size(), nullptr, nullptr, nullptr, &x};
    }
    // A table that was not read would be written without its records.
    if (at_load && loaded.size() != at_load->records)
        throw TableNotRead{};
    bytes.fresh = fresh_table(loaded, staged, record_size, write_names, write_records);
    if (bytes.fresh.empty())
        return std::nullopt;
    return Block{kid, bytes.fresh.size(), &bytes.fresh};
}

// A pipe for moving file bytes inside the kernel, grown to 1 MiB so that a
// large run moves in a few dozen rounds.
class SplicePipe {
public:
    SplicePipe()
    {
        if (pipe2(ends_.data(), O_CLOEXEC) != 0) {
            ends_ = {-1, -1};
            return;
        }
        int capacity = fcntl(ends_[1], F_SETPIPE_SZ, 1 << 20);
        if (capacity <= 0)
            capacity = fcntl(ends_[1], F_GETPIPE_SZ);
        capacity_ = capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
    }
    SplicePipe(const SplicePipe&) = delete;
    SplicePipe& operator=(const SplicePipe&) = delete;
    ~SplicePipe()
    {
        for (const int fd : ends_)
            if (fd >= 0)
                close(fd);
    }
    bool open() const { return ends_[0] >= 0 && capacity_ > 0; }

    // Moves size bytes from offset of in to out's position. Returns the
    // bytes that reached out, with errno set when fewer than size: EINVAL
    // before the first byte means these files cannot be spliced.
    std::size_t move(int in, std::int64_t offset, int out, std::size_t size) const
    {
        loff_t from = offset;
        std::size_t moved = 0;
        while (moved < size) {
            const ssize_t got = splice(in, &from, ends_[1], nullptr, std::min(size - moved, capacity_),
                                       SPLICE_F_MOVE);
            if (got < 0 && errno == EINTR)
                continue;
            if (got == 0)
                errno = EIO;  // the old database ends before its blocks do
            if (got <= 0)
                return moved;
            // What entered the pipe leaves it before the next round; the
            // pipe is not used again once a round has failed.
            for (auto left = static_cast<std::size_t>(got); left > 0;) {
                const ssize_t put = splice(ends_[0], nullptr, out, nullptr, left, SPLICE_F_MOVE);
                if (put < 0 && errno == EINTR)
                    continue;
                if (put == 0)
                    errno = EIO;
                if (put <= 0)
                    return moved;
                left -= static_cast<std::size_t>(put);
                moved += static_cast<std::size_t>(put);
            }
        }
        return moved;
    }

private:
    std::array<int, 2> ends_{-1, -1};
    std::size_t capacity_ = 0;
};

// Copies size bytes from offset of the old database. Old blocks that lay
// back to back are copied as one run, so a big database costs a few system
// calls.
bool copy_old_bytes(std::FILE* out, long offset, std::size_t size)
{
    if (size == 0)
        return true;
    if (!keysym_file || std::fflush(out) != 0)
        return false;
    {
        // Spliced: the bytes go from the old file's pages to the new one's
        // with one copy and no page tables. A write from a mapping of the
        // old file costs as much again in mapping and unmapping at tens of
        // megabytes, and copy_file_range moves them through a pipe of 64 KiB.
        const SplicePipe pipe;
        if (pipe.open()) {
            const std::size_t moved = pipe.move(fileno(keysym_file), offset, fileno(out), size);
            if (moved == size)
                // The stream resumes where the splice left the file: at its end.
                return std::fseek(out, 0, SEEK_END) == 0;
            if (moved != 0 || errno != EINVAL)
                return false;
        }
    }
    // Not spliceable: through a buffer.
    if (std::fseek(keysym_file, offset, SEEK_SET) != 0)
        return false;
    std::vector<char> buf(std::min<std::size_t>(size, std::size_t{1} << 20));
    std::size_t left = size;
    while (left > 0) {
        const std::size_t n = std::min(left, buf.size());
        if (std::fread(buf.data(), 1, n, keysym_file) != n ||
            std::fwrite(buf.data(), 1, n, out) != n)
            return false;
        left -= n;
    }
    return true;
}

bool write_new_block(std::FILE* out, const Block& b)
{
    std::string bytes;
    const std::string* data = b.bytes;
    if (b.keysyms) {
        for (Keysym k : b.keysyms->keysyms)
            put_u32(bytes, k);
        data = &bytes;
    }
    return std::fwrite(data->data(), 1, data->size(), out) == data->size();
}

bool write_file(std::FILE* out, const std::vector<Block>& blocks)
{
    std::string head;
    kbd::reserve_populated(head, 24 + header_entry_size * blocks.size());
    head.assign(mag_string, sizeof mag_string);
    put_u32(head, static_cast<std::uint32_t>(header_entry_size * blocks.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(24 + header_entry_size * blocks.size());
    for (const auto& b : blocks) {
        put_i32(head, b.kid);
        put_u32(head, offset);
        put_u32(head, static_cast<std::uint32_t>(b.size));
        offset += static_cast<std::uint32_t>(b.size);
    }
    if (std::fwrite(head.data(), 1, head.size(), out) != head.size())
        return false;
    const auto put = [out](const std::string& bytes) {
        return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    };
    for (std::size_t i = 0; i < blocks.size();) {
        if (const Extension* x = blocks[i].extension) {
            ++i;
            if (!put(x->head) || !copy_old_bytes(out, static_cast<long>(x->pool_at), x->pool_size) ||
                !put(x->added_pool) ||
                !copy_old_bytes(out, static_cast<long>(x->pool_at) + static_cast<long>(x->pool_size),
                                x->records_size) ||
                !put(x->added_records))
                return false;
            continue;
        }
        if (!blocks[i].old) {
            if (!write_new_block(out, blocks[i++]))
                return false;
            continue;
        }
        const std::int64_t start = blocks[i].old->offset;
        std::int64_t end = start;
        while (i < blocks.size() && blocks[i].old && blocks[i].old->offset == end)
            end += blocks[i++].old->size;
        if (!copy_old_bytes(out, static_cast<long>(start), static_cast<std::size_t>(end - start)))
            return false;
    }
    return std::fflush(out) == 0 && fsync(fileno(out)) == 0;
}

// Offsets and sizes are stored as signed 32-bit numbers.
bool fits(const std::vector<Block>& blocks)
{
    std::uint64_t end = 24 + header_entry_size * blocks.size();
    for (const auto& b : blocks)
        end += b.size;
    return end <= INT_MAX;
}

// A name beside new_name for writing it: new_name + ".XXXXXX" where that
// fits the directory's name limit, else new_name's last component cut
// short to make room, so that it fits whenever new_name itself does.
std::string temporary_name(const std::string& new_name)
{
    const std::string::size_type slash = new_name.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : new_name.substr(0, slash + 1);
    const std::string::size_type base_at = slash == std::string::npos ? 0 : slash + 1;
    long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (name_max < 14)  // unknown, or too short to be believed
        name_max = NAME_MAX;
    const std::string suffix = ".XXXXXX";
    const auto room = static_cast<std::size_t>(name_max) - suffix.size();
    std::string temp = new_name;
    if (temp.size() - base_at > room)
        temp.resize(base_at + room);
    return temp + suffix;
}

}  // namespace

int write_all(const char* db_name, std::span<const KeyDeviceNameEntry> new_names,
              std::span<const ModmapEntry> new_modmaps,
              std::span<const KeyDeviceNameEntry> staged_keymaps, const char* what_strings,
              std::span<const DetailsEntry> staged_details)
{
    const std::string new_name = std::string(db_name) + ".new";
    TableBytes names, modmaps, details;
    std::string whats;
    std::vector<Block> blocks;
    try {
        kbd::reserve_populated(blocks, keytable_header.size() + staged_keymaps.size() + 4);
        // The tables go first and last; a table no command changed is copied
        // from the old file when that gives the same bytes, so that a command
        // costs no more for the thousands of records it leaves alone.
        if (auto b = table_block<KeyDeviceNameEntry>(KID_KEYDEVICE_NAMES, kd_names_block_as_written,
                                                     keydevice_name_table, new_names, kd_record_size,
                                                     write_kd_names, write_keydevice_names_table, names))
            blocks.push_back(*b);
        if (auto b = table_block<ModmapEntry>(KID_MODMAPS, modmap_block_as_written, modmap_table,
                                              new_modmaps, modmap_record_size, write_mm_names,
                                              write_modmap_table, modmaps))
            blocks.push_back(*b);
        for (std::size_t i = 0; i < staged_keymaps.size() && i < new_keysyms.size(); ++i)
            blocks.push_back(
                {staged_keymaps[i].kid, new_keysyms[i].size(), nullptr, &new_keysyms[i]});
        for (const auto& e : keytable_header)
            if (!skip_it(e.kid))
                blocks.push_back({e.kid, static_cast<std::size_t>(e.size), nullptr, nullptr, &e});
        if (what_strings) {
            whats = std::string(what_strings) + '\0';
            blocks.push_back({KID_WHAT_STRINGS, whats.size(), &whats});
        }
        if (auto b = table_block<DetailsEntry>(KID_DETAILS, details_block_as_written, details_name_table,
                                               staged_details, details_record_size, write_detail_names,
                                               write_detail_names_table, details))
            blocks.push_back(*b);
    } catch (const std::bad_alloc&) {
        std::fputs(msg::write_all_malloc, stdout);
        return 0;
    } catch (const TableNotRead&) {
        std::printf(msg::cant_write, new_name.c_str());
        return 0;
    }
    if (!fits(blocks)) {
        std::printf(msg::database_too_large, new_name.c_str());
        return 0;
    }

    // Written under a temporary name and renamed into place, so that a
    // failure never leaves a partial new database behind.
    std::string temp = temporary_name(new_name);
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        std::printf(msg::cant_create, new_name.c_str());
        return 0;
    }
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);  // the mode a plainly created file would get
    FilePtr out(fdopen(fd, "wb"));
    if (!out) {
        close(fd);
        unlink(temp.c_str());
        std::printf(msg::cant_write, new_name.c_str());
        return 0;
    }
    const bool written = write_file(out.get(), blocks);
    const bool closed = std::fclose(out.release()) == 0;
    // Checked once nothing more is read from the old file: a database
    // another program changed since it was loaded (cut short, written over
    // in place, replaced) would have given some of the copy its new bytes
    // and some its old, or may have been cut under a block being copied.
    if (database_changed()) {
        unlink(temp.c_str());
        std::printf(msg::database_changed_no_new, db_name, new_name.c_str());
        return 0;
    }
    // Loaded maps that could not be read were written as zeros.
    if (!written || !closed || !modmap_maps_read()) {
        unlink(temp.c_str());
        std::printf(msg::cant_write, new_name.c_str());
        return 0;
    }
    if (std::rename(temp.c_str(), new_name.c_str()) != 0) {
        unlink(temp.c_str());
        std::printf(msg::cant_create, new_name.c_str());
        return 0;
    }
    return 1;
}

namespace {

// Only a database that is not there is created afresh; one that exists but
// cannot be opened must not be replaced by a file holding only the new
// records.
bool database_missing(const char* database)
{
    struct stat st;
    return stat(database, &st) != 0 && errno == ENOENT;
}

}  // namespace

bool load_for_change(const char* db_name, bool may_create, int reads)
{
    const int rc = read_header(db_name);
    if (rc != HEADER_LOADED) {
        if (rc != HEADER_CANT_OPEN || !may_create || !database_missing(db_name))
            return false;
        std::fputs(msg::assuming_new_database, stdout);
        return true;
    }
    // The table the command reads, and every table the rewrite cannot copy
    // and so writes afresh from its records. A table that is in the file
    // but failed to load would be missing from the new file: stop rather
    // than write a database without it.
    const struct {
        int (*read)();
        int kid;
        bool as_written;
    } tables[] = {{read_kd_name_table, KID_KEYDEVICE_NAMES, kd_names_block_as_written},
                  {read_modmap_table, KID_MODMAPS, modmap_block_as_written},
                  {read_details_name_table, KID_DETAILS, details_block_as_written}};
    for (const auto& t : tables)
        if ((t.kid == reads || !t.as_written) && t.read() != 1 && QZKlookup_kd_id(t.kid))
            return false;
    return true;
}

FilePtr open_for_change(const char* db_name, bool may_create, int reads, const char* source)
{
    if (!load_for_change(db_name, may_create, reads))
        return nullptr;
    FilePtr in(std::fopen(source, "r"));
    if (!in)
        std::printf(msg::could_not_open, source);
    return in;
}
