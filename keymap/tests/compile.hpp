// Running one compiling command (-m, -e, -W, -w) on a database image and
// a source text, in a scratch directory.
#pragma once

#include "fixtures.hpp"

#include <memory>
#include <optional>
#include <string>

namespace fixtures {

struct CompileRun {
    testkit::TempDir dir;
    testkit::RunResult result;
    std::string new_file() const { return testkit::read_file(dir.file("db.new")); }
    // The directory's contents: {"db", "db.new", "src"} after a write.
    std::vector<std::string> files() const { return files_in(dir.path()); }
};

// kbdtool -k db <flag> src; without an image there is no database yet.
// Fails the test when the database itself changed.
std::unique_ptr<CompileRun> compile(const std::optional<std::string>& image,
                                    const std::string& flag, const std::string& source);

// Writes the image as "db" in dir and runs kbdtool -k db with the arguments.
testkit::RunResult on_image(const testkit::TempDir& dir, const std::string& image,
                            std::vector<std::string> args);

}  // namespace fixtures
