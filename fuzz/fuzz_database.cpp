// Any bytes as a keymap database: loading, both listings, the analysis and
// the dumps of what the directory and tables name.
#include "commands/commands.hpp"
#include "database/database.hpp"
#include "scratch.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Stdout goes to /dev/null once, before any input, so the listings and dumps below print
    // nowhere.
    fuzzkit::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The path is built once, and each input overwrites the same file, so the scratch directory
    // holds one database at a time.
    static const std::string db = fuzzkit::in_scratch("db");
    fuzzkit::write_file(db, data, size);

    list_contents(db.c_str(), 1);
    list_contents(db.c_str(), 0);
    analyze_file(db.c_str());

    // What to dump is taken from one load; each dump loads again.
    std::vector<int> kids;
    std::vector<std::string> modmaps;
    std::vector<std::string> details;
    std::string device;
    // Only a header that loads leads to the tables being read; otherwise every list stays empty
    // and no dump runs below.
    if (read_header(db.c_str()) == HEADER_LOADED) {
        read_kd_name_table();
        read_modmap_table();
        read_details_name_table();
        // At most four ids come from the key table header, and device ids are added only while
        // fewer than six are held. For example, five header entries give four ids and then two
        // from the device table.
        for (const auto& e : keytable_header)
            if (kids.size() < 4)
                kids.push_back(e.kid);
        for (const auto& k : keydevice_name_table)
            if (kids.size() < 6)
                kids.push_back(k.kid);
        if (!keydevice_name_table.empty())
            device = keydevice_name_table.front().name;
        for (const auto& m : modmap_table)
            if (modmaps.size() < 3)
                modmaps.push_back(m.name);
        for (const auto& d : details_name_table)
            if (details.size() < 3)
                details.push_back(d.name);
    }
    for (int kid : kids) {
        // Each id is dumped twice, first with the last argument 0 and then with 1.
        dump_keysym_table(db.c_str(), nullptr, kid, 0);
        dump_keysym_table(db.c_str(), nullptr, kid, 1);
    }
    // The first device's name is dumped with id 0.
    if (!device.empty())
        dump_keysym_table(db.c_str(), device.c_str(), 0, 0);
    for (const auto& name : modmaps)
        dump_modmap(db.c_str(), name.c_str());
    for (const auto& name : details)
        dump_detail(db.c_str(), name.c_str());
    // Unloading after every input means the next input's header and tables are read from nothing
    // left over.
    unload_database();
    return 0;
}
