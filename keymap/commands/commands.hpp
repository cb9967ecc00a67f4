// The kbdtool commands. Each returns non-zero for success, 0 for failure.
#pragma once

#include "database/database.hpp"

#include <cstddef>

int list_contents(const char* database, int verbose);
int analyze_file(const char* database);
int add_to_name_table(const char* database, const char* source);
int add_keymaps(const char* database, const char* source);
// name null: the keymap of kid. zero_rows numbers the rows from 0 (2 for
// kids below 32) instead of from the minimum keycode.
int dump_keysym_table(const char* database, const char* name, int kid, int zero_rows);
int add_to_modmap_table(const char* database, const char* source);
int dump_modmap(const char* database, const char* name);
int add_details(const char* database, const char* source);
int dump_detail(const char* database, const char* name);
int add_whats(const char* database, const char* source, int append);

// 1 when the record breaks a key device limit (each problem printed).
int check_kd_stats(const KeyDeviceNameEntry& record);

// A kid for a keymap whose source gives none: the lowest from id_seed on
// that no block, name record or keymap staged in this run uses.
int gen_fake_kid();

// How many new modmaps, and how many new enhancement records, one run of
// -m or -e takes: 200, what the terminals' own tools have always taken. A
// program that compiles a whole database in one run raises it.
extern std::size_t new_records_per_run;
