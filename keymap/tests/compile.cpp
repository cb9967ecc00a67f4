#include "compile.hpp"

#include <gtest/gtest.h>

namespace fixtures {

std::unique_ptr<CompileRun> compile(const std::optional<std::string>& image,
                                    const std::string& flag, const std::string& source)
{
    auto run = std::make_unique<CompileRun>();
    if (image)
        testkit::write_file(run->dir.file("db"), *image);
    testkit::write_file(run->dir.file("src"), source);
    run->result = kbdtool(run->dir, {"-k", "db", flag, "src"});
    if (image) {
        EXPECT_EQ(testkit::read_file(run->dir.file("db")), *image) << "the database was changed";
    }
    return run;
}

testkit::RunResult on_image(const testkit::TempDir& dir, const std::string& image,
                            std::vector<std::string> args)
{
    testkit::write_file(dir.file("db"), image);
    args.insert(args.begin(), {"-k", "db"});
    return kbdtool(dir, args);
}

}  // namespace fixtures
