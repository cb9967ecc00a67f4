// -l and -L: what a database holds, as the administrator sees it.
#include "commands/commands.hpp"
#include "database/database.hpp"
#include "messages.hpp"

#include <cstdio>

int list_contents(const char* database, int verbose)
{
    std::printf(msg::contents_of, database);
    if (read_header(database) != HEADER_LOADED)
        return 0;
    // read_header found each table there and sound; the listing reads the
    // tables as it prints them, without loading them.
    const bool have_names = table_at_load(KID_KEYDEVICE_NAMES) != nullptr;
    const bool have_modmaps = table_at_load(KID_MODMAPS) != nullptr;

    if (!have_names && !have_modmaps)
        std::fputs(msg::old_style, stdout);

    // A table read as it is printed can still fail part way, when another
    // program cuts the file short meanwhile: the listing ends with the
    // reader's message.
    std::fputs(msg::kd_index_heading, stdout);
    if (!have_names) {
        std::fputs(msg::no_kd_table, stdout);
    } else if (verbose) {
        std::fputs(msg::kd_legend, stdout);
        std::fputs(msg::kd_long_heading, stdout);
        if (!list_kd_name_table([](const KeyDeviceNameEntry& k) {
                std::printf(msg::kd_long_line, k.kid, k.min_keycode, k.max_keycode, k.columns,
                            k.name.c_str(), k.modmap_name.c_str());
            }))
            return 0;
    } else {
        std::fputs(msg::kd_short_heading, stdout);
        if (!list_kd_name_table([](const KeyDeviceNameEntry& k) {
                std::printf(msg::kd_short_line, k.name.c_str(), k.kid, k.modmap_name.c_str(),
                            k.min_keycode, k.max_keycode, k.columns);
            }))
            return 0;
    }

    std::fputs(msg::modmap_index_heading, stdout);
    if (have_modmaps) {
        std::fputs(msg::modmap_names, stdout);
        if (!list_modmap_names([](const std::string& name) { std::printf(msg::modmap_name_line, name.c_str()); }))
            return 0;
    } else {
        std::fputs(msg::no_modmap_table, stdout);
    }

    std::fputs(msg::database_index_heading, stdout);
    for (const auto& e : keytable_header)
        std::printf(msg::directory_line, e.kid, e.offset, e.size);
    return 1;
}
