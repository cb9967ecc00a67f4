#include "launcher/cmdline.hpp"

#include "launcher/launchmessages.hpp"
#include "protocol/diagnostics.hpp"
#include "protocol/policy.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <cstdio>
#include <cstdlib>

int pdaemon = 0;
int timeout = 100;
int failsafe = 1;
int keepListening = 0;
in_addr_t bindAddress = htonl(INADDR_ANY);
int maxConnections = 100;
int maxPerAddress = 20;
int openingSeconds = 30;
int inetdMode = 0;
std::optional<std::string> termCmd;
std::optional<std::string> terminalName;
std::vector<std::string> addToPath{""};
std::vector<std::string> remote_shell_commands{"", "rsh"};
std::string prog;

namespace {

// "-t" takes what a "%d" conversion reads: leading white space, a sign and
// at least one digit; anything after the number is ignored. A number beyond
// int is held at its limit. False when there is no number.
bool set_seconds(std::string_view text)
{
    const std::string copy(text);
    char* end = nullptr;
    const long value = std::strtol(copy.c_str(), &end, 10);
    if (end == copy.c_str())
        return false;
    timeout = static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
    return true;
}

// "-b" takes a dotted IPv4 address and nothing else: a name would need
// the resolver, and a word that is not an address must not quietly become
// the wildcard. Like an unknown request name, the value is named before the
// usage text.
bool set_bind_address(std::string_view text)
{
    const std::string copy(text);
    in_addr address{};
    if (inet_pton(AF_INET, copy.c_str(), &address) != 1) {
        Error(msg::unknown_address, copy.c_str());
        return false;
    }
    bindAddress = address.s_addr;
    return true;
}

bool all_digits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A count of digits alone, from least up to INT_MAX; false otherwise.
bool set_count(int& setting, std::string_view text, int least)
{
    constexpr std::size_t kMostDigits = 10;
    if (text.empty() || text.size() > kMostDigits || !all_digits(text))
        return false;
    const long long value = std::stoll(std::string(text));
    if (value < least || value > INT_MAX)
        return false;
    setting = static_cast<int>(value);
    return true;
}

// -A and -D: an unknown request name is named before the usage text.
bool take_list(bool (RequestPolicy::*take)(std::string_view, std::string&), std::string_view names)
{
    std::string unknown;
    if ((requestPolicy.*take)(names, unknown))
        return true;
    Error(msg::unknown_request, unknown.c_str());
    return false;
}

// -Q: the names -A and -D take, with their codes; nothing else is done.
[[noreturn]] bool list_requests(std::string_view)
{
    for (std::size_t code = 0; code < kProtocolCodes.size(); ++code) {
        const std::string_view name = kProtocolCodes[code].name;
        if (!name.empty())
            std::printf(msg::request_line, static_cast<int>(name.size()), name.data(), static_cast<int>(code));
    }
    std::exit(0);
}

// How a word fits an option: it is the option's text, or it begins with it
// and the rest is the value; for a count, a value of digits alone (an X
// client's "-geometry" is no peer option, though it begins with "-g").
enum class Shape { word, value, count };

struct OptionForm {
    std::string_view text;
    Shape shape;
    // False when the word does not fit after all, so the next form is tried.
    bool (*apply)(std::string_view value);
};

// Tried in this order; the first form that fits applies.
// clang-format off
constexpr OptionForm kOptionForms[] = {
    {"-v",   Shape::word,  [](std::string_view) { verbose = 1; return true; }},
    {"-d",   Shape::word,  [](std::string_view) { pdaemon = 1; return true; }},
    {"-fs",  Shape::word,  [](std::string_view) { failsafe = 1; return true; }},
    {"-nfs", Shape::word,  [](std::string_view) { failsafe = 0; return true; }},
    {"-t",   Shape::value, set_seconds},
    {"-r",   Shape::value, [](std::string_view value) { remote_shell_commands[0] = value; return true; }},
    {"-p",   Shape::value, [](std::string_view value) { addToPath[0] = value; return true; }},
    {"-c",   Shape::value, [](std::string_view value) { termCmd = value; return true; }},
    {"-h",   Shape::value, [](std::string_view value) { terminalName = value; return true; }},
    {"-k",   Shape::word,  [](std::string_view) { pdaemon = 1; keepListening = 1; return true; }},
    {"-b",   Shape::value, set_bind_address},
    {"-R",   Shape::word,  [](std::string_view) { requestPolicy.set_read_only(); return true; }},
    {"-Q",   Shape::word,  list_requests},
    {"-A",   Shape::value, [](std::string_view value) { return take_list(&RequestPolicy::allow_only, value); }},
    {"-D",   Shape::value, [](std::string_view value) { return take_list(&RequestPolicy::deny, value); }},
    {"-m",   Shape::count, [](std::string_view value) { return set_count(maxConnections, value, 1); }},
    {"-M",   Shape::count, [](std::string_view value) { return set_count(maxPerAddress, value, 1); }},
    {"-g",   Shape::count, [](std::string_view value) { return set_count(openingSeconds, value, 0); }},
    {"-i",   Shape::word,  [](std::string_view) { pdaemon = 1; inetdMode = 1; return true; }},
};
// clang-format on

bool fits(const OptionForm& form, std::string_view word)
{
    if (form.shape == Shape::word)
        return word == form.text;
    return word.starts_with(form.text) && (form.shape == Shape::value || all_digits(word.substr(form.text.size())));
}

bool apply_option(std::string_view word)
{
    for (const OptionForm& form : kOptionForms) {
        if (fits(form, word) && form.apply(word.substr(form.text.size())))
            return true;
    }
    return false;
}

// Only the form counts here, not the value: a "-t" without a number still
// looks like the peer's option to whoever typed it.
bool fits_form(std::string_view word)
{
    return std::any_of(std::begin(kOptionForms), std::end(kOptionForms),
                       [&](const OptionForm& form) { return fits(form, word); });
}

constexpr std::string_view kMetaChars = " \t\n\v\f\r;|&\"'";

constexpr std::string_view kCommandPrefixes[] = {"qzxt.", "xt.", "vqm."};
constexpr std::string_view kCommandSuffixes[] = {"_peer", ".peer"};

}  // namespace

std::string_view LastPathComponent(std::string_view word)
{
    const std::size_t slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

std::string_view StripOnePrefix(std::string_view word, std::span<const std::string_view> prefixes)
{
    for (const std::string_view prefix : prefixes) {
        if (word.starts_with(prefix))
            return word.substr(prefix.size());
    }
    return word;
}

std::vector<std::string> SplitArgs(int argc, const char* const argv[], ClientArgs& client)
{
    client.words.clear();
    int last_separator = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--") {
            last_separator = i;
            client.words.resize(1);
            continue;
        }
        client.words.emplace_back(argv[i]);
    }
    std::vector<std::string> options;
    for (int i = 1; i < last_separator; ++i)
        options.emplace_back(argv[i]);
    return options;
}

void ProcessClientArgs(const ClientArgs& client)
{
    for (std::size_t i = 1; i + 1 < client.words.size(); ++i) {
        if (client.words[i] == "-display") {
            setenv("DISPLAY", client.words[i + 1].c_str(), 1);
            ++i;
        }
    }
}

bool ProcessArgs(const std::vector<std::string>& options)
{
    for (const std::string& word : options) {
        if (!apply_option(word))
            return false;
    }
    return true;
}

void Usage()
{
    Error(msg::usage, prog.c_str());
}

bool IsPeerOption(std::string_view word)
{
    return word == "--help" || fits_form(word);
}

std::string EscapeMetaChars(std::string_view word)
{
    std::string escaped;
    escaped.reserve(word.size());
    for (const char c : word) {
        if (kMetaChars.find(c) != std::string_view::npos)
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

void EscapeMetaChars(ClientArgs& client)
{
    client.shell.clear();
    for (const std::string& word : client.words)
        client.shell.push_back(EscapeMetaChars(word));
}

std::optional<std::string> GetTerminal()
{
    if (terminalName)
        return terminalName;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr)
        return std::nullopt;
    const std::string_view text(display);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    return std::string(text.substr(0, colon));
}

std::string mapCmd(std::string& word)
{
    if (termCmd)
        return *termCmd;
    std::string name(StripOnePrefix(LastPathComponent(word), kCommandPrefixes));
    for (const std::string_view suffix : kCommandSuffixes) {
        if (name.size() > suffix.size() && name.ends_with(suffix)) {
            name.resize(name.size() - suffix.size());
            word.resize(word.size() - suffix.size());
            break;
        }
    }
    return name;
}

void BuildCommandLine(ClientArgs& client, int port)
{
    // prog and an unescaped word 0 are one text to the messages that quote
    // prog: they show the invocation name without its suffix from here on.
    const bool word_is_prog = client.shell[0] == prog;
    const std::string shell_name = mapCmd(client.shell[0]);
    if (word_is_prog)
        prog = client.shell[0];
    const std::string host_name = mapCmd(client.words[0]);

    const std::string port_text = std::to_string(port);
    client.shell[0] = shell_name;
    client.shell.insert(client.shell.begin() + 1, {"-peer", port_text});
    client.words[0] = host_name;
    client.words.insert(client.words.begin() + 1, {"-peer", port_text});
}
