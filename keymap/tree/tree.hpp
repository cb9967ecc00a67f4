// kbdtree's two verbs. Each returns 1 on success, 0 after its messages.
#pragma once

// The database as a directory of source files and their manifest; refused
// whole, with nothing written, when a source could not carry all of it.
int export_tree(const char* database, const char* directory);

// The database the directory's manifest makes, built from nothing by
// kbdtool's commands and put in place only once every run succeeded.
int build_tree(const char* directory, const char* database);
