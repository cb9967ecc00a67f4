// Loading a database into the global tables, and the lookups over them.
#include "database/bytes.hpp"
#include "database/database.hpp"
#include "database/populate.hpp"
#include "messages.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

std::FILE* keysym_file = nullptr;
std::vector<KeytableHeaderEntry> keytable_header;
std::vector<KeyDeviceNameEntry> keydevice_name_table;
std::vector<ModmapEntry> modmap_table;
std::vector<DetailsEntry> details_name_table;
bool details_block_as_written = false;
bool modmap_block_as_written = false;
bool kd_names_block_as_written = false;

namespace {

std::string loaded_name;  // for the messages about a damaged file
// The file as read_header opened it, before reading any of it.
struct stat loaded_stat {};
// The tables as read_header found them.
std::vector<TableAtLoad> tables_at_load;

struct TableInfo {
    int kid;
    const char* label;
};
constexpr TableInfo kd_names_info{KID_KEYDEVICE_NAMES, "key device name table"};
constexpr TableInfo modmaps_info{KID_MODMAPS, "modmap table"};
constexpr TableInfo details_info{KID_DETAILS, "details table"};

bool read_exact(std::vector<std::uint8_t>& buf, long offset, std::size_t size)
{
    kbd::reserve_populated(buf, size);
    buf.resize(size);
    if (std::fseek(keysym_file, offset, SEEK_SET) != 0)
        return false;
    return std::fread(buf.data(), 1, size, keysym_file) == size;
}

void report_table_error(TableError e, const TableInfo& info)
{
    if (e != TableError::none && database_changed()) {
        std::printf(msg::database_changed, loaded_name.c_str());
        return;
    }
    switch (e) {
    case TableError::none:
        return;
    case TableError::does_not_fit:
        std::printf(msg::damaged_table_fit, loaded_name.c_str(), info.label);
        return;
    case TableError::name_outside_pool:
        std::printf(msg::damaged_name_outside, loaded_name.c_str(), info.label);
        return;
    case TableError::name_unterminated:
        std::printf(msg::damaged_name_unterminated, loaded_name.c_str(), info.label);
        return;
    }
}

// Fills into with block e's bytes from offset on, read from fd; false when
// the file does not hold them all.
bool read_block_at(int fd, const KeytableHeaderEntry& e, std::size_t offset, std::span<std::uint8_t> into)
{
    auto at = static_cast<off_t>(e.offset) + static_cast<off_t>(offset);
    while (!into.empty()) {
        const ssize_t got = pread(fd, into.data(), into.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into = into.subspan(static_cast<std::size_t>(got));
        at += got;
    }
    return true;
}

BlockSource source_of(const KeytableHeaderEntry& e)
{
    return [e](std::size_t offset, std::span<std::uint8_t> into) {
        return read_block_at(fileno(keysym_file), e, offset, into);
    };
}

// The same for a reader that keeps the source to read later: it reads
// through a descriptor of its own, so whatever becomes of keysym_file it
// reads the file it was made for or nothing.
BlockSource lasting_source_of(const KeytableHeaderEntry& e)
{
    struct OwnFd {
        int fd;
        explicit OwnFd(int from) : fd(fcntl(from, F_DUPFD_CLOEXEC, 0)) {}
        OwnFd(const OwnFd&) = delete;
        OwnFd& operator=(const OwnFd&) = delete;
        ~OwnFd()
        {
            if (fd >= 0)
                close(fd);
        }
    };
    const auto own = std::make_shared<const OwnFd>(fileno(keysym_file));
    return [e, own](std::size_t offset, std::span<std::uint8_t> into) {
        return own->fd >= 0 && read_block_at(own->fd, e, offset, into);
    };
}

// Runs read on a reserved table's directory entry: 1 when the table is
// there and read whole, 0 when it is absent or was not (the reason
// printed).
template <typename Read>
int with_table(const TableInfo& info, Read read, const char* malloc_message)
{
    const KeytableHeaderEntry* e = QZKlookup_kd_id(info.kid);
    if (!e)
        return 0;
    try {
        const TableError error = read(*e);
        report_table_error(error, info);
        return error == TableError::none ? 1 : 0;
    } catch (const std::bad_alloc&) {
        std::printf("%s", malloc_message);
        return 0;
    }
}

// Loads a reserved table with read_block; an absent or unreadable table
// leaves it empty.
template <typename Entry, typename ReadBlock>
int read_table(const TableInfo& info, ReadBlock read_block, std::vector<Entry>& table, const char* malloc_message)
{
    forget_lookup_indexes();
    table.clear();
    const int loaded = with_table(
        info, [&](const KeytableHeaderEntry& e) { return read_block(e, table); }, malloc_message);
    if (!loaded)
        table.clear();
    return loaded;
}

// Hands each record of a reserved table to each as visit reads it.
template <typename Each>
int list_table(const TableInfo& info,
               TableError (*visit)(std::size_t, const BlockSource&, const std::function<void(const Each&)>&),
               const std::function<void(const Each&)>& each, const char* malloc_message)
{
    return with_table(
        info,
        [&](const KeytableHeaderEntry& e) { return visit(static_cast<std::size_t>(e.size), source_of(e), each); },
        malloc_message);
}

// The modmap table: the names now, the maps when first looked at.
TableError read_modmaps(const KeytableHeaderEntry& e, std::vector<ModmapEntry>& table)
{
    return read_modmap_block(static_cast<std::size_t>(e.size), lasting_source_of(e), table);
}

void unload_tables()
{
    forget_lookup_indexes();
    keytable_header.clear();
    keydevice_name_table.clear();
    modmap_table.clear();
    details_name_table.clear();
    details_block_as_written = false;
    modmap_block_as_written = false;
    kd_names_block_as_written = false;
    tables_at_load.clear();
}

// Checks a reserved table as its reader would, without keeping its
// records: most commands never read most tables, and a rewrite copies a
// table no command changed. Notes where the table lay and how it is laid
// out in as_written.
bool table_sound(const TableInfo& info, TableCheck (*check)(std::size_t, const BlockSource&),
                 bool& as_written)
{
    as_written = false;
    const KeytableHeaderEntry* e = QZKlookup_kd_id(info.kid);
    if (!e)
        return true;
    const TableCheck result = check(static_cast<std::size_t>(e->size), source_of(*e));
    report_table_error(result.error, info);
    if (result.error != TableError::none)
        return false;
    as_written = result.as_written;
    tables_at_load.push_back({*e, result.records});
    return true;
}

// Refuses a file whose blocks or reserved tables do not fit it, so no
// command ever reads outside the data or rewrites a damaged file.
int check_structure(std::uint64_t file_size)
{
    for (const auto& e : keytable_header) {
        if (e.offset < 0 || e.size < 0 ||
            std::uint64_t(e.offset) + std::uint64_t(e.size) > file_size) {
            std::printf(msg::damaged_block, loaded_name.c_str(), e.kid);
            return HEADER_DAMAGED;
        }
    }
    tables_at_load.reserve(3);  // what table_at_load hands out stays put
    if (!table_sound(kd_names_info, check_kd_name_block, kd_names_block_as_written) ||
        !table_sound(modmaps_info, check_modmap_block, modmap_block_as_written) ||
        !table_sound(details_info, check_details_block, details_block_as_written))
        return HEADER_DAMAGED;
    return HEADER_LOADED;
}

}  // namespace

int read_header(const char* name)
{
    unload_database();
    loaded_name = name;
    keysym_file = std::fopen(name, "rb");
    if (!keysym_file) {
        std::printf(msg::cant_open, name);
        return HEADER_CANT_OPEN;
    }
    // Taken before anything is read, so that whatever another program
    // changes from here on shows in a later database_changed.
    if (fstat(fileno(keysym_file), &loaded_stat) != 0 || loaded_stat.st_size < 0) {
        std::printf(msg::damaged_header, name);
        return HEADER_DAMAGED;
    }
    unsigned char head[24] = {};
    std::size_t got = std::fread(head, 1, sizeof head, keysym_file);
    // The magic is compared as a string: its 16 characters and the NUL.
    if (got < 17 || std::memcmp(head, mag_string, 17) != 0) {
        std::printf(msg::not_database, name);
        return HEADER_NOT_DATABASE;
    }
    if (got < sizeof head) {
        std::printf(msg::damaged_header, name);
        return HEADER_DAMAGED;
    }
    const auto file_size = static_cast<std::uint64_t>(loaded_stat.st_size);
    kbd::Cursor c({head + 20, 4});
    const std::uint32_t header_length = c.u32();
    if (24 + std::uint64_t{header_length} > file_size) {
        std::printf(msg::damaged_directory, name);
        return HEADER_DAMAGED;
    }
    try {
        std::vector<std::uint8_t> dir;
        if (!read_exact(dir, 24, header_length)) {
            std::printf(msg::damaged_directory, name);
            return HEADER_DAMAGED;
        }
        kbd::Cursor d(dir);
        kbd::reserve_populated(keytable_header, header_length / header_entry_size);
        keytable_header.resize(header_length / header_entry_size);
        for (auto& e : keytable_header)
            e = {d.i32(), d.i32(), d.i32()};
        int rc = check_structure(file_size);
        if (rc != HEADER_LOADED)
            unload_tables();
        return rc;
    } catch (const std::bad_alloc&) {
        unload_tables();
        std::printf("%s", msg::header_malloc);
        return HEADER_NO_MEMORY;
    }
}

const TableAtLoad* table_at_load(int kid)
{
    for (const auto& t : tables_at_load)
        if (t.block.kid == kid)
            return &t;
    return nullptr;
}

int read_kd_name_table()
{
    return read_table(
        kd_names_info,
        [](const auto& e, auto& table) { return read_kd_name_block(static_cast<std::size_t>(e.size), source_of(e), table); },
        keydevice_name_table, msg::kd_names_malloc);
}

int read_modmap_table()
{
    return read_table(modmaps_info, read_modmaps, modmap_table, msg::modmaps_malloc);
}

int read_details_name_table()
{
    return read_table(
        details_info,
        [](const auto& e, auto& table) { return read_details_block(static_cast<std::size_t>(e.size), source_of(e), table); },
        details_name_table, msg::details_malloc);
}

int list_kd_name_table(const std::function<void(const KeyDeviceNameEntry&)>& each)
{
    return list_table(kd_names_info, visit_kd_name_block, each, msg::kd_names_malloc);
}

int list_modmap_names(const std::function<void(const std::string&)>& each)
{
    return list_table(modmaps_info, visit_modmap_names, each, msg::modmaps_malloc);
}

std::optional<std::vector<std::uint8_t>> read_keymap(int kid)
{
    const KeytableHeaderEntry* e = QZKlookup_kd_id(kid);
    if (!e)
        return std::nullopt;
    try {
        std::vector<std::uint8_t> block;
        if (!read_exact(block, e->offset, static_cast<std::size_t>(e->size))) {
            // read_header found the block inside the file.
            if (database_changed())
                std::printf(msg::database_changed, loaded_name.c_str());
            return std::nullopt;
        }
        return block;
    } catch (const std::bad_alloc&) {
        std::printf("%s", msg::keymap_malloc);
        return std::nullopt;
    }
}

unsigned calc_keysyms(unsigned size) { return size / 4; }

void unload_database()
{
    if (keysym_file)
        std::fclose(keysym_file);
    keysym_file = nullptr;
    loaded_stat = {};
    unload_tables();
}

bool modmap_maps_read()
{
    for (const auto& m : modmap_table) {
        const StoredMaps* stored = m.map.stored();
        if (!stored || !stored->failed())
            continue;
        if (stored->out_of_memory())
            std::printf("%s", msg::modmaps_malloc);
        else
            report_table_error(TableError::does_not_fit, modmaps_info);
        return false;
    }
    return true;
}

bool database_changed()
{
    struct stat now {};
    if (stat(loaded_name.c_str(), &now) != 0)
        return keysym_file || errno != ENOENT;
    if (!keysym_file)
        return true;
    const auto same_time = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    // Any write to the file moves its change time, which no program can set.
    return now.st_dev != loaded_stat.st_dev || now.st_ino != loaded_stat.st_ino ||
           now.st_size != loaded_stat.st_size || !same_time(now.st_mtim, loaded_stat.st_mtim) ||
           !same_time(now.st_ctim, loaded_stat.st_ctim);
}
