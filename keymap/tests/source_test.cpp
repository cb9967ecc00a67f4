// read_a_line: the comment, blank-line and length rules of every source text.
#include "sources/source.hpp"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines_of(const std::string& text)
{
    std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    EXPECT_NE(in, nullptr);
    std::vector<std::string> lines;
    LineBuffer buf;
    while (read_a_line(in, buf))
        lines.emplace_back(buf.data());
    std::fclose(in);
    return lines;
}

TEST(ReadALine, DeliversWhatTheRulesKeep)
{
    const std::string x149(149, 'x');
    const struct {
        std::string input;
        std::vector<std::string> lines;
    } cases[] = {
        {"a 1\nb 2", {"a 1\n", "b 2"}},
        {"\n \tindented\n; comment\nkept\n", {"kept\n"}},
        {"\tx\n", {"\tx\n"}},                     // a tab does not make a comment
        {"name 1 ; tail\n", {"name 1 "}},        // everything from ';' is cut, newline too
        {"a;b;c\n", {"a"}},
        {x149 + "\n", {x149}},                   // the newline alone is a blank line
        {x149 + "yz\n", {x149, "yz\n"}},         // a long line comes in pieces
        {x149 + " more\n", {x149}},              // a piece beginning with a blank is skipped
        {std::string("\0abc\nd\n", 7), {"", "d\n"}},  // a NUL first: delivered as it is
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lines_of(c.input), c.lines) << c.input;
}

// A stream that delivers its text and then fails, as a disk or a network
// file system can in the middle of a file.
std::FILE* failing_after(const std::string& text)
{
    struct State {
        std::string text;
        std::size_t pos = 0;
    };
    cookie_io_functions_t io{};
    io.read = [](void* cookie, char* buf, std::size_t size) -> ssize_t {
        auto* s = static_cast<State*>(cookie);
        if (s->pos == s->text.size()) {
            errno = EIO;
            return -1;
        }
        const std::size_t n = std::min(size, s->text.size() - s->pos);
        s->text.copy(buf, n, s->pos);
        s->pos += n;
        return static_cast<ssize_t>(n);
    };
    io.close = [](void* cookie) {
        delete static_cast<State*>(cookie);
        return 0;
    };
    return fopencookie(new State{text}, "r", io);
}

TEST(ReadALine, ReadErrorIsNotTheEndOfTheText)
{
    std::FILE* in = failing_after("a 1\nb 2\n");
    ASSERT_NE(in, nullptr);
    LineBuffer buf;
    std::vector<std::string> lines;
    while (read_a_line(in, buf))
        lines.emplace_back(buf.data());
    EXPECT_EQ(lines, (std::vector<std::string>{"a 1\n", "b 2\n"}));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(source_unreadable(in, "src"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not read \"src\"!\n");
    std::fclose(in);

    // At a true end there is nothing to report.
    std::string text = "a\n";
    in = fmemopen(text.data(), text.size(), "r");
    while (read_a_line(in, buf)) {
    }
    EXPECT_FALSE(source_unreadable(in, "src"));
    std::fclose(in);
}

}  // namespace
