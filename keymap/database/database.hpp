// The keymap database: its stored form, the tables it loads into, and the
// lookups every command uses.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

using Keysym = std::uint32_t;

inline constexpr char mag_string[20] = "QZKeyMap Rev 1.0";  // 16 characters, 4 NULs
inline constexpr const char* default_database = "xtkeymap_DB";

inline constexpr int KID_DETAILS = 18888;
inline constexpr int KID_WHAT_STRINGS = 19997;
inline constexpr int KID_KEYDEVICE_NAMES = 19998;
inline constexpr int KID_MODMAPS = 19999;

// The kids of the database's own tables, which no keymap may take.
inline constexpr bool reserved_kid(int kid)
{
    return kid == KID_DETAILS || kid == KID_WHAT_STRINGS || kid == KID_KEYDEVICE_NAMES ||
           kid == KID_MODMAPS;
}

// Stored record sizes.
inline constexpr std::size_t header_entry_size = 12;
inline constexpr std::size_t kd_record_size = 24;
inline constexpr std::size_t modmap_record_size = 4 + 256;
inline constexpr std::size_t details_record_size = 7224;

struct KeytableHeaderEntry {
    int kid;
    int offset;
    int size;
};

struct KeyDeviceNameEntry {
    int kid;
    int min_keycode;
    int max_keycode;
    int columns;
    std::string name;
    std::string modmap_name;
};

// The maps of a loaded modmap table, read from the file, all at once, the
// first time one of them is looked at: most commands that load the table
// only look its names up, and a table of thousands of maps is megabytes.
class StoredMaps {
public:
    StoredMaps() = default;
    StoredMaps(const StoredMaps&) = delete;
    StoredMaps& operator=(const StoredMaps&) = delete;
    virtual ~StoredMaps() = default;
    // Record i's map; all zero when the file no longer held the maps.
    virtual std::span<const std::uint8_t, 256> map(std::size_t i) const = 0;
    // True when the maps were looked at and could not be read: the file no
    // longer held them, or there was no memory for them (out_of_memory).
    virtual bool failed() const = 0;
    virtual bool out_of_memory() const = 0;
};

// A modmap's modifier bits, one byte per keycode 0-255: a loaded record's
// are its table's stored maps, until a command sets them.
class ModifierMap {
public:
    using Bytes = std::array<std::uint8_t, 256>;

    ModifierMap() = default;  // all zero
    ModifierMap(const Bytes& bytes)  // implicit: a map is its bytes
        : own_(std::make_shared<const Bytes>(bytes))
    {
    }
    // Record index's map among stored, which it keeps alive.
    static ModifierMap stored(std::shared_ptr<const StoredMaps> stored, std::size_t index)
    {
        ModifierMap m;
        m.stored_ = std::move(stored);
        m.index_ = index;
        return m;
    }

    std::span<const std::uint8_t, 256> bytes() const
    {
        static constexpr Bytes zeros{};
        if (own_)
            return *own_;
        if (stored_)
            return stored_->map(index_);
        return zeros;
    }
    // The stored maps this map is one of; null for a map a command set.
    const StoredMaps* stored() const { return own_ ? nullptr : stored_.get(); }
    friend bool operator==(const ModifierMap& a, const ModifierMap& b)
    {
        return std::ranges::equal(a.bytes(), b.bytes());
    }

private:
    // The map's own copy, or where the loaded table holds it; none: all zero.
    std::shared_ptr<const Bytes> own_;
    std::shared_ptr<const StoredMaps> stored_;
    std::size_t index_ = 0;
};

struct ModmapEntry {
    std::string name;
    ModifierMap map;
};

struct ToggleKeyEntry {
    Keysym keysym;
    int value1;
    int value2;
    int value3;
};

struct DetailsEntry {
    std::string name;
    std::string keyboard_name;
    int iftype;
    int language;
    int layout;
    Keysym setup_key;
    Keysym reset_key;
    Keysym numlock_key;
    int setup_key_mask;
    int reset_key_mask;
    int num_leds;
    int num_toggle_keys;
    int num_nonrepeat_keys;
    int num_numericpad_keys;
    std::array<int, 256> led_map;
    std::array<ToggleKeyEntry, 256> toggle_map;
    std::array<Keysym, 256> nonrepeat_map;
    std::array<Keysym, 256> numeric_map;
};

// Loaded state: one database per process, kept until exit.
extern std::FILE* keysym_file;
extern std::vector<KeytableHeaderEntry> keytable_header;
extern std::vector<KeyDeviceNameEntry> keydevice_name_table;
extern std::vector<ModmapEntry> modmap_table;
extern std::vector<DetailsEntry> details_name_table;

// The kids of the three tables: a rewrite writes each table from memory,
// or copies its old block when that gives the same bytes, and never as an
// ordinary block. Setting a record's kid to KID_KEYDEVICE_NAMES drops it
// from the new file.
bool skip_it(int kid);

// True while the old file's details block is byte for byte what writing
// details_name_table afresh would give, so that a rewrite may copy it.
// Set by read_header; a command that changes a loaded details record
// clears it.
extern bool details_block_as_written;
// The same for the modmap block and modmap_table.
extern bool modmap_block_as_written;
// The same for the key device name block and keydevice_name_table; cleared
// whenever a loaded name record changes (record_changed).
extern bool kd_names_block_as_written;

// A table (kid one of the three) as read_header found it: where its block
// lay, whatever the directory's kids say since, and how many records it
// held. Null when the file has no such table.
struct TableAtLoad {
    KeytableHeaderEntry block;
    std::size_t records;
};
const TableAtLoad* table_at_load(int kid);

// read_header results.
enum : int {
    HEADER_LOADED = 0,
    HEADER_CANT_OPEN = 1,
    HEADER_NOT_DATABASE = 2,
    HEADER_DAMAGED = 3,  // structure does not fit the file; nothing is trusted
    HEADER_NO_MEMORY = 5,
};

int read_header(const char* name);
int read_kd_name_table();
int read_modmap_table();
int read_details_name_table();
// What a listing needs of the two tables, read from the file as it goes
// instead of loaded: each record, each modmap name. Answer as the readers
// above do.
int list_kd_name_table(const std::function<void(const KeyDeviceNameEntry&)>& each);
int list_modmap_names(const std::function<void(const std::string&)>& each);
// The block of kid as stored; nothing when the directory has no such kid.
std::optional<std::vector<std::uint8_t>> read_keymap(int kid);
unsigned calc_keysyms(unsigned size);

// Each lookup answers the first record of its table that matches, as a
// scan from the start would; a table looked up more than a few times gets
// an index, built once, so that looking every record of one table up in
// another stays linear.
KeytableHeaderEntry* QZKlookup_kd_id(int kid);
KeyDeviceNameEntry* QZKlookup_kd_by_id(int kid);
KeyDeviceNameEntry* QZKlookup_kd_by_name(const std::string& name);
ModmapEntry* QZKlookup_modmap(const std::string& name);
DetailsEntry* QZKlookup_details_by_name(const std::string& name);

// A loaded record whose kid or name a command changes in place is handed
// to one of these afterwards, so that the lookups find it under its new
// kid or name; under the old one they pass over it on their own.
void set_kid(KeytableHeaderEntry& entry, int kid);
void set_kid(KeyDeviceNameEntry& record, int kid);
void record_changed(const KeyDeviceNameEntry& record);
void record_changed(const DetailsEntry& record);
void record_changed(const ModmapEntry& record);
// Drops the indexes; the loader calls it whenever it replaces a table.
void forget_lookup_indexes();

// Drops everything loaded; lets one process load a second database.
void unload_database();

// True when the file under the name read_header was given is no longer the
// one it opened as it was then (another file there, or its size, contents
// or status changed since), or a database read_header did not find is
// there now. Reads of the open file after that may mix old and new bytes.
bool database_changed();
// False, after saying why, when the loaded modmaps' maps were looked at and
// the file no longer held them (they read as zeros).
bool modmap_maps_read();

// Readers of the reserved table blocks. A block's bytes come from read,
// which fills into with them from offset on (false when the file does not
// hold them), a piece at a time: a table of megabytes costs a copy of its
// bytes, not a page of memory for each of its pages. Every count, size and
// name offset is checked against the block; on an error the table is
// left empty.
enum class TableError { none, does_not_fit, name_outside_pool, name_unterminated };
using BlockSource = std::function<bool(std::size_t offset, std::span<std::uint8_t> into)>;
TableError read_kd_name_block(std::size_t block_size, const BlockSource& read,
                              std::vector<KeyDeviceNameEntry>& out);
// The records share their maps, which stay in the file until one is looked
// at and are then read through read, which the records keep.
TableError read_modmap_block(std::size_t block_size, const BlockSource& read, std::vector<ModmapEntry>& out);
TableError read_details_block(std::size_t block_size, const BlockSource& read, std::vector<DetailsEntry>& out);
// A table block checked as its reader would check it, without keeping its
// records: the reader's error, the number of records, and whether the
// block is laid out as a rewrite lays it out (at least one record, the
// names pool holding each record's names in record order and nothing
// else, nothing after the last record, no record a rewrite leaves out), so
// that a rewrite may copy it.
struct TableCheck {
    TableError error;
    std::size_t records;
    bool as_written;
};
TableCheck check_kd_name_block(std::size_t block_size, const BlockSource& read);
TableCheck check_modmap_block(std::size_t block_size, const BlockSource& read);
TableCheck check_details_block(std::size_t block_size, const BlockSource& read);
// A table block's records, or its modmaps' names, handed over in order as
// they are read, for a report that lists a table without loading it. A
// damaged block stops at the damage.
TableError visit_kd_name_block(std::size_t block_size, const BlockSource& read,
                               const std::function<void(const KeyDeviceNameEntry&)>& each);
TableError visit_modmap_names(std::size_t block_size, const BlockSource& read,
                              const std::function<void(const std::string&)>& each);
