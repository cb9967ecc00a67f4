// The manifest of a database's source tree: the kbdtool runs that make
// the database, in order, each with the files it compiles; and the names
// of those files, made from the records' own names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

inline constexpr char manifest_name[] = "manifest";

struct Run {
    char option;  // the kbdtool command letter: s, n, m, e or W
    std::vector<std::string> files;  // relative to the tree
};

std::string manifest_text(const std::vector<Run>& runs);

// The runs of a manifest, or nothing after setting line (from 1) and why.
std::optional<std::vector<Run>> read_manifest(std::string_view text, int& line, const char*& why);

// A path that names a file within the tree: relative, and no part of it
// empty or beginning with "." (so neither ".." nor a hidden file).
bool path_within_tree(std::string_view path);

// File names for the records of one directory: each safe to create
// whatever the record's name holds, and no two the same, even where case
// is not told apart.
class FileNames {
public:
    std::string take(std::string_view record_name);

private:
    std::unordered_set<std::string> taken_;  // in lower case
};
