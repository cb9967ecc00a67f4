// The lookups over the loaded tables. A command may look every record of
// one table up in another (the analysis does), so each lookup goes
// through an index of its table instead of scanning it: the records'
// positions in buckets by the hash of their key, in table order within a
// bucket, and where each bucket starts. Twelve bytes a record in two
// arrays: a table of thousands of records costs little more to index than
// to scan once, and a lookup reads a bucket or two and its record.
// Records a command changes in place are noted beside the buckets, by key.
#include "database/database.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Built from the whole table once it has been scanned a few times. A
// position stays in its bucket after its record changes to another key,
// and every answer is checked against the record as it is now, so such a
// position is passed over; note() adds a changed record under its new key.
constexpr int scans_before_index = 8;

template <typename Key, typename Entry, auto key_of>
class Index {
public:
    Entry* find(std::vector<Entry>& table, const Key& key)
    {
        // Most commands look a table up only a few times: for them a scan
        // costs less than building the index.
        if (!built_for(table) && scans_ < scans_before_index) {
            ++scans_;
            const auto it = std::find_if(table.begin(), table.end(),
                                         [&](const Entry& e) { return key_of(e) == key; });
            return it == table.end() ? nullptr : &*it;
        }
        build_if_needed(table);
        // Every record that has the key now is in its hash's bucket, in
        // table order, or noted under the key since: the first of them that
        // still has it is the first in the table.
        const auto has_key = [&](std::uint32_t at) { return key_of(table[at]) == key; };
        std::uint32_t first = none;
        const std::uint32_t hash = hash_of(key);
        const std::size_t b = bucket_of(hash);
        for (std::uint32_t i = starts_[b]; i < starts_[b + 1] && first == none; ++i)
            if (slots_[i].hash == hash && has_key(slots_[i].at))
                first = slots_[i].at;
        if (const auto noted = noted_.find(key); noted != noted_.end())
            for (const std::uint32_t at : noted->second)
                if (at < first && has_key(at))
                    first = at;
        return first == none ? nullptr : &table[first];
    }

    void note(const std::vector<Entry>& table, const Entry& record)
    {
        if (!built_for(table) || &record < table.data() || &record >= table.data() + table.size())
            return;  // an index not built yet will see the record as it is
        noted_[key_of(record)].push_back(static_cast<std::uint32_t>(&record - table.data()));
    }

    void forget()
    {
        slots_ = {};
        starts_ = {};
        noted_.clear();
        data_ = nullptr;
        size_ = 0;
        built_ = false;
        scans_ = 0;
    }

private:
    struct Slot {
        std::uint32_t hash;
        std::uint32_t at;  // position in the table
    };

    // The key's own hash mixed, so that small integer keys (kids) spread
    // over the buckets too.
    static std::uint32_t hash_of(const Key& key)
    {
        return static_cast<std::uint32_t>((std::hash<Key>{}(key) * 0x9E3779B97F4A7C15ULL) >> 32);
    }
    std::size_t bucket_of(std::uint32_t hash) const
    {
        return static_cast<std::size_t>((std::uint64_t{hash} * (starts_.size() - 1)) >> 32);
    }

    bool built_for(const std::vector<Entry>& table) const
    {
        return built_ && data_ == table.data() && size_ == table.size();
    }

    // A counting sort by bucket, which keeps table order within each.
    void build_if_needed(const std::vector<Entry>& table)
    {
        if (built_for(table))
            return;
        forget();
        const std::size_t buckets = std::max<std::size_t>(table.size(), 1);
        starts_.assign(buckets + 1, 0);
        // Each bucket's end first, then filled from the back, which leaves
        // each start where it belongs.
        for (const Entry& e : table)
            ++starts_[bucket_of(hash_of(key_of(e)))];
        for (std::size_t b = 1; b <= buckets; ++b)
            starts_[b] += starts_[b - 1];
        slots_.resize(table.size());
        for (std::size_t i = table.size(); i-- > 0;) {
            const std::uint32_t hash = hash_of(key_of(table[i]));
            slots_[--starts_[bucket_of(hash)]] = {hash, static_cast<std::uint32_t>(i)};
        }
        data_ = table.data();
        size_ = table.size();
        built_ = true;
    }

    static constexpr std::uint32_t none = UINT32_MAX;

    std::vector<Slot> slots_;
    std::vector<std::uint32_t> starts_;  // bucket b is slots_[starts_[b], starts_[b + 1])
    std::unordered_map<Key, std::vector<std::uint32_t>> noted_;
    const Entry* data_ = nullptr;
    std::size_t size_ = 0;
    bool built_ = false;
    int scans_ = 0;
};

int kid_of_entry(const KeytableHeaderEntry& e) { return e.kid; }
int kid_of_record(const KeyDeviceNameEntry& r) { return r.kid; }
const std::string& name_of_record(const KeyDeviceNameEntry& r) { return r.name; }
const std::string& name_of_modmap(const ModmapEntry& m) { return m.name; }
const std::string& name_of_details(const DetailsEntry& d) { return d.name; }

Index<int, KeytableHeaderEntry, kid_of_entry> directory_by_kid;
Index<int, KeyDeviceNameEntry, kid_of_record> names_by_kid;
Index<std::string, KeyDeviceNameEntry, name_of_record> names_by_name;
Index<std::string, ModmapEntry, name_of_modmap> modmaps_by_name;
Index<std::string, DetailsEntry, name_of_details> details_by_name;

}  // namespace

KeytableHeaderEntry* QZKlookup_kd_id(int kid) { return directory_by_kid.find(keytable_header, kid); }

KeyDeviceNameEntry* QZKlookup_kd_by_id(int kid) { return names_by_kid.find(keydevice_name_table, kid); }

KeyDeviceNameEntry* QZKlookup_kd_by_name(const std::string& name)
{
    return names_by_name.find(keydevice_name_table, name);
}

ModmapEntry* QZKlookup_modmap(const std::string& name) { return modmaps_by_name.find(modmap_table, name); }

DetailsEntry* QZKlookup_details_by_name(const std::string& name)
{
    return details_by_name.find(details_name_table, name);
}

void set_kid(KeytableHeaderEntry& entry, int kid)
{
    entry.kid = kid;
    directory_by_kid.note(keytable_header, entry);
}

void set_kid(KeyDeviceNameEntry& record, int kid)
{
    record.kid = kid;
    record_changed(record);
}

void record_changed(const KeyDeviceNameEntry& record)
{
    kd_names_block_as_written = false;
    names_by_kid.note(keydevice_name_table, record);
    names_by_name.note(keydevice_name_table, record);
}

void record_changed(const DetailsEntry& record) { details_by_name.note(details_name_table, record); }

void record_changed(const ModmapEntry& record) { modmaps_by_name.note(modmap_table, record); }

void forget_lookup_indexes()
{
    directory_by_kid.forget();
    names_by_kid.forget();
    names_by_name.forget();
    modmaps_by_name.forget();
    details_by_name.forget();
}
