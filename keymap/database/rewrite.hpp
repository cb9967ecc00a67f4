// Writing a complete new database beside the old one, from the loaded
// tables, the records a command staged and the old blocks.
#pragma once

#include "database/database.hpp"
#include "database/fileptr.hpp"

#include <span>
#include <vector>

struct NewKeysymBlock {
    std::vector<Keysym> keysyms;  // row after row
    std::size_t size() const { return 4 * keysyms.size(); }  // block bytes
};

// Staged by the keymap and enhancement commands; new_keysyms[i] is the
// data of new_keymaps[i].
extern std::vector<KeyDeviceNameEntry> new_keymaps;
extern std::vector<NewKeysymBlock> new_keysyms;
extern std::vector<DetailsEntry> new_details;
extern int id_seed;  // next candidate for a generated kid

// Writes db_name + ".new"; 1 when written, 0 after printing why not.
// Only the kid of each new_keymaps record is used; its data is the
// matching entry of new_keysyms. what_strings null means no new block.
int write_all(const char* db_name, std::span<const KeyDeviceNameEntry> new_names,
              std::span<const ModmapEntry> new_modmaps,
              std::span<const KeyDeviceNameEntry> new_keymaps,
              const char* what_strings, std::span<const DetailsEntry> new_details);

// Loads everything a changing command needs: the directory, the table
// whose kid is reads (0: none), and any table a rewrite must write afresh.
// False (after the loader's message) when the database cannot be used.
// With may_create, a database that does not exist is announced as one to
// create, and keysym_file stays null; one that exists but cannot be opened
// is never taken for it.
bool load_for_change(const char* db_name, bool may_create, int reads);

// What every compiling command does first: load_for_change, then open the
// source. Null, after the message, when either fails.
FilePtr open_for_change(const char* db_name, bool may_create, int reads, const char* source);
