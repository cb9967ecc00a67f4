// peer-protocol(7) against the table of request codes: client authors write
// their messages from the page, so each request's code and the lengths of
// its fixed parts (which are also the words the peer converts) must be the
// table's, and the page must offer no request the peer does not serve.
#include "protocol/codes.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string page_text()
{
    std::ifstream in(PROTOCOL_PAGE);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string wire_name(std::string_view name)
{
    std::string upper = "REQ_";
    for (const char c : name)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// A fixed part is the header and the converted words after it.
int fixed_length(std::uint8_t last_word)
{
    return last_word == 0 ? 4 : last_word + 4;
}

struct Row {
    int code, request, reply;
    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << "code " << row.code << ", request " << row.request << ", reply " << row.reply;
}

TEST(ProtocolPage, NamesEveryRequestWithItsCodeAndFixedLengths)
{
    const std::string page = page_text();
    ASSERT_FALSE(page.empty()) << PROTOCOL_PAGE;

    std::map<std::string, Row> rows;
    const std::regex row(R"(\n\.It Dv (REQ_\w+) Ta (\d+) Ta (\d+) Ta (\d+)(?=\n))");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), row); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        EXPECT_TRUE(rows.emplace(m[1], Row{std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])}).second)
            << m[1] << " has two rows";
    }

    std::set<std::string> served;
    for (std::size_t code = 0; code < kProtocolCodes.size(); ++code) {
        const CodeEntry& entry = kProtocolCodes[code];
        if (entry.name.empty())
            continue;
        const std::string name = wire_name(entry.name);
        served.insert(name);
        SCOPED_TRACE(name);
        const auto found = rows.find(name);
        ASSERT_NE(found, rows.end()) << "no row in the page's table of requests";
        EXPECT_EQ(found->second, (Row{static_cast<int>(code), fixed_length(entry.request_words),
                                      fixed_length(entry.reply_words)}));
        // Its own entry in a family's list, headed with its code.
        if (code != REQ_CONNECTION) {
            EXPECT_NE(page.find("Dv " + name + " Pq " + std::to_string(code)), std::string::npos)
                << "no entry for the request with its code";
        }
    }

    const std::regex named(R"(REQ_\w+)");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), named); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(served.contains(it->str())) << it->str() << " is named by the page but has no code";
    EXPECT_EQ(rows.size(), served.size());
}

}  // namespace
