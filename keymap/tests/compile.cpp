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

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }

void expect_refused(const std::string& flag, const ErrorCase& c, const std::string& not_updated)
{
    auto run = compile(c.make().image(), flag, c.source);
    EXPECT_EQ(run->result.out, c.output + not_updated);
    EXPECT_EQ(run->result.status, 1);
    EXPECT_EQ(run->files(), (std::vector<std::string>{"db", "src"}));
}

testkit::RunResult on_image(const testkit::TempDir& dir, const std::string& image,
                            std::vector<std::string> args)
{
    testkit::write_file(dir.file("db"), image);
    args.insert(args.begin(), {"-k", "db"});
    return kbdtool(dir, args);
}

}  // namespace fixtures
