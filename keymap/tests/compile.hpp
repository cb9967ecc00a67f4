// Running one compiling command (-n, -s, -m, -e, -W, -w) on a database
// image and a source text, in a scratch directory.
#pragma once

#include "fixtures.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace fixtures {

struct CompileRun {
    testkit::TempDir dir;
    testkit::RunResult result;
    std::string new_file() const { return testkit::read_file(dir.file("db.new")); }
    bool wrote() const { return testkit::file_exists(dir.file("db.new")); }
    // The directory's contents: {"db", "db.new", "src"} after a write.
    std::vector<std::string> files() const { return files_in(dir.path()); }
};

// kbdtool -k db <flag> src; without an image there is no database yet.
// Fails the test when the database itself changed.
std::unique_ptr<CompileRun> compile(const std::optional<std::string>& image,
                                    const std::string& flag, const std::string& source);

// A source a compiling command refuses whole, on the database make()
// gives: what it prints before its "not updated" line.
struct ErrorCase {
    const char* what;
    std::string source;
    std::string output;
    dbw::Database (*make)() = several_devices;
};
void PrintTo(const ErrorCase& c, std::ostream* os);

// Runs flag on c: c.output and then not_updated, exit status 1, nothing
// written beside the database.
void expect_refused(const std::string& flag, const ErrorCase& c, const std::string& not_updated);

// What a command does to several_devices(): the flag, its source, and the
// change it makes to the database.
struct Change {
    std::string flag;
    std::string source;
    std::function<void(dbw::Database&)> apply;
};
// -W with new what strings.
Change new_whats();

// Runs the change on several_devices() laid out otherwise in the table
// block of kid (a byte after its records, an unused byte in its pool) and
// as written: each time the new file is several_devices() changed, in the
// rewrite's own layout, whether the block was copied (or copied and added
// to) or written afresh.
void expect_table_rewritten_in_own_layout(int kid, const Change& change = new_whats());

// image with an unused NUL after the names in the pool of the table of
// kid: a table not laid out as a rewrite lays it out, which a rewrite thus
// writes afresh from the loaded records.
std::string with_unused_pool_byte(const std::string& image, int kid);

// Writes the image as "db" in dir and runs kbdtool -k db with the arguments.
testkit::RunResult on_image(const testkit::TempDir& dir, const std::string& image,
                            std::vector<std::string> args);

}  // namespace fixtures
