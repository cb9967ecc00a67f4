// peer-protocol(7) against the table of request codes: client authors write
// their messages from the page, so each request's code and the lengths of
// its fixed parts (which are also the words the peer converts) must be the
// table's, and the page must offer no request the peer does not serve.
#include "protocol/codes.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

// The rows of the page's table of requests: ".It Dv REQ_NAME Ta code Ta
// request Ta reply" on a line of their own (read without std::regex, which
// g++ 12 warns about inside its own headers under the sanitizers).
std::map<std::string, Row> table_rows(const std::string& page, std::vector<std::string>& repeated)
{
    std::map<std::string, Row> rows;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string it, dv, name, ta1, ta2, ta3, rest;
        Row row{};
        if (!(words >> it >> dv >> name >> ta1 >> row.code >> ta2 >> row.request >> ta3 >> row.reply) ||
            it != ".It" || dv != "Dv" || name.rfind("REQ_", 0) != 0 || ta1 != "Ta" || ta2 != "Ta" || ta3 != "Ta" ||
            (words >> rest))
            continue;
        if (!rows.emplace(name, row).second)
            repeated.push_back(name);
    }
    return rows;
}

// Every word of the page that begins with REQ_ followed by name characters.
std::vector<std::string> request_names(const std::string& page)
{
    std::vector<std::string> names;
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (std::size_t at = page.find("REQ_"); at != std::string::npos; at = page.find("REQ_", at + 1)) {
        std::size_t end = at + 4;
        while (end < page.size() && word(page[end]))
            ++end;
        names.push_back(page.substr(at, end - at));
    }
    return names;
}

void PrintTo(const Row& row, std::ostream* out)
{
    *out << "code " << row.code << ", request " << row.request << ", reply " << row.reply;
}

TEST(ProtocolPage, NamesEveryRequestWithItsCodeAndFixedLengths)
{
    const std::string page = page_text();
    ASSERT_FALSE(page.empty()) << PROTOCOL_PAGE;

    std::vector<std::string> repeated;
    const std::map<std::string, Row> rows = table_rows(page, repeated);
    EXPECT_TRUE(repeated.empty()) << repeated.front() << " has two rows";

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

    for (const std::string& name : request_names(page))
        EXPECT_TRUE(served.contains(name)) << name << " is named by the page but has no code";
    EXPECT_EQ(rows.size(), served.size());
}

}  // namespace
