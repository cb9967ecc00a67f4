// The lookups over the loaded tables. A command may look every record of
// one table up in another (the analysis does), so each lookup goes
// through an index of its table instead of scanning it: the positions of
// the records under each key, in table order.
#include "database/database.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The positions of one key, ascending; most keys have one.
struct Positions {
    std::uint32_t first;
    std::vector<std::uint32_t> more;
};

// Built from the whole table once it has been scanned a few times. A
// position stays under a key after its record changes to another key, and
// every answer is checked against the record as it is now, so such a
// position is passed over; a changed record is added under its new key by
// note().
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
        const auto it = keys_.find(key);
        if (it == keys_.end())
            return nullptr;
        const auto matches = [&](std::uint32_t at) { return key_of(table[at]) == key; };
        if (matches(it->second.first))
            return &table[it->second.first];
        for (std::uint32_t at : it->second.more)
            if (matches(at))
                return &table[at];
        return nullptr;
    }

    void note(const std::vector<Entry>& table, const Entry& record)
    {
        if (!built_for(table) || &record < table.data() || &record >= table.data() + table.size())
            return;  // an index not built yet will see the record as it is
        add(key_of(record), static_cast<std::uint32_t>(&record - table.data()));
    }

    void forget()
    {
        keys_.clear();
        data_ = nullptr;
        size_ = 0;
        built_ = false;
        scans_ = 0;
    }

private:
    bool built_for(const std::vector<Entry>& table) const
    {
        return built_ && data_ == table.data() && size_ == table.size();
    }

    void build_if_needed(const std::vector<Entry>& table)
    {
        if (built_for(table))
            return;
        forget();
        keys_.reserve(table.size());
        for (std::size_t i = 0; i < table.size(); ++i)
            add(key_of(table[i]), static_cast<std::uint32_t>(i));
        data_ = table.data();
        size_ = table.size();
        built_ = true;
    }

    void add(const Key& key, std::uint32_t at)
    {
        const auto [it, added] = keys_.try_emplace(key, Positions{at, {}});
        if (added)
            return;
        Positions& p = it->second;
        if (at == p.first)
            return;
        if (at < p.first)
            std::swap(at, p.first);
        const auto place = std::lower_bound(p.more.begin(), p.more.end(), at);
        if (place == p.more.end() || *place != at)
            p.more.insert(place, at);
    }

    std::unordered_map<Key, Positions> keys_;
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
