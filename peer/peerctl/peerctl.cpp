// peerctl: talks to a daemon-mode peer by hand, for people who debug a
// terminal's connection. It connects to the peer's port, opens the
// connection and runs one command, a script of commands one per line, or a
// session typed at a terminal, each through the peer's requests as a
// terminal's client would send them.
//
//   peerctl [-sv] [-h host] [-t seconds] [-w seconds] -p port [command [argument ...]]
//   peerctl [-sv] [-h host] [-t seconds] [-w seconds] -p port -f script
//   peerctl -h | --help
//
// -s speaks the byte order opposite to this host's, -v shows every request
// with its arguments and every reply on standard error. -t bounds the time
// a reply may take (30 s), -w the wait for a program run on the host to
// end (a day). A script of - is standard input. A daemon-mode peer
// serves one connection and ends with it, so a session is one command, one
// script or one typed session. In a typed session a failing command is
// reported and the next line is read. In a script the first failing line
// ends the run with status 1 and its line number, unless the line begins
// with '-': then its failure is reported and the script goes on.
#include "peerctl/commands.hpp"
#include "peerctl/lineedit.hpp"
#include "peerctl/localcmds.hpp"
#include "peerctl/messages.hpp"
#include "peerctl/session.hpp"
#include "peerctl/signals.hpp"
#include "peerctl/words.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <fstream>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace peerctl;
using namespace std::chrono_literals;

// How long any reply but a program's exit status may take, unless -t says.
constexpr std::chrono::milliseconds kReplyLimit = 30s;
// How long a program run on the host may take to end, unless -w says.
constexpr std::chrono::milliseconds kWaitLimit = 24h;
// How long the peer may take to close once peerctl is done (or -t, when
// shorter).
constexpr std::chrono::milliseconds kFarewellLimit = 5s;
// The bytes that may still be on their way after a failure: the replies to
// the reads a get keeps in flight.
constexpr std::size_t kInFlight = 9 * peerclient::kMessageSize;
// The longest time -t and -w take: a year.
constexpr long kMostSeconds = 365L * 24 * 60 * 60;

struct Options {
    std::string host = "localhost";
    std::optional<std::uint16_t> port;
    std::optional<std::string> script;
    std::chrono::milliseconds reply_limit = kReplyLimit;
    std::chrono::milliseconds wait_limit = kWaitLimit;
    bool swap = false;
    bool verbose = false;
    bool help = false;
    std::vector<std::string> command;
};

void complain(const std::string& where, const std::string& what)
{
    std::fprintf(stderr, "%s%s%s\n", msg::prefix, where.c_str(), what.c_str());
}

std::string usage_text()
{
    return msg::usage + command_list();
}

int usage(const std::string& why = {})
{
    if (!why.empty())
        complain({}, why);
    std::fputs(usage_text().c_str(), stderr);
    return 1;
}

// Whole seconds from 1 to kMostSeconds.
std::optional<std::chrono::seconds> parse_seconds(std::string_view text)
{
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMostSeconds)
        return std::nullopt;
    return std::chrono::seconds(value);
}

// Fills options; a message for a usage error, nothing when all is well.
std::optional<std::string> parse(int argc, char* argv[], Options& options)
{
    opterr = 0;
    static const option kLong[] = {{"help", no_argument, nullptr, 'H'}, {nullptr, 0, nullptr, 0}};
    // '+': the command's own arguments (run's, say) are not ours. ':': a
    // missing value is told apart, so that -h alone asks for help while
    // -h host names the host.
    for (int c; (c = getopt_long(argc, argv, "+:h:p:f:t:w:sv", kLong, nullptr)) != -1;) {
        switch (c) {
        case 'h': options.host = optarg; break;
        case 'p':
            options.port = peerclient::parse_port(optarg);
            if (!options.port)
                return msg::bad_port(optarg);
            break;
        case 'f': options.script = optarg; break;
        case 't':
        case 'w': {
            const std::optional<std::chrono::seconds> seconds = parse_seconds(optarg);
            if (!seconds)
                return msg::bad_seconds(static_cast<char>(c), optarg);
            (c == 't' ? options.reply_limit : options.wait_limit) = *seconds;
            break;
        }
        case 's': options.swap = true; break;
        case 'v': options.verbose = true; break;
        case 'H': options.help = true; return std::nullopt;
        case ':':
            if (optopt == 'h') {
                options.help = true;
                return std::nullopt;
            }
            return msg::needs_value(static_cast<char>(optopt));
        default:
            return msg::unknown_option(optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                   : std::string(argv[optind - 1]));
        }
    }
    options.command.assign(argv + optind, argv + argc);
    if (!options.port)
        return msg::no_port();
    if (options.script && !options.command.empty())
        return msg::command_and_script();
    // A session is typed at a terminal; anything else needs a command or a
    // script.
    if (!options.script && options.command.empty() && !isatty(STDIN_FILENO))
        return std::string();
    // Checked before connecting: a daemon-mode peer serves one connection.
    if (!options.command.empty()) {
        try {
            find_command(options.command);
        }
        catch (const Failure& wrong) {
            return wrong.what();
        }
    }
    return std::nullopt;
}

// Ends the connection, however the run ends, by closing the sending side
// and taking whatever replies were still on their way until the peer
// closes too: the peer then finds the end where its next request would
// start, and ends well, instead of a connection reset under its reads.
// The wait is bounded in time, and in bytes by what can still be owed:
// nothing once every reply has been taken. An interrupted run does not
// wait at all (the interruption cuts the wait short), nor one whose peer
// has already let a wait run out.
struct Farewell {
    peerclient::Connection& peer;
    const Session& session;
    ~Farewell()
    {
        try {
            peer.shutdown_sending();
            if (session.stalled())
                return;
            const peerclient::Closing end =
                peer.wait_closed(std::min(kFarewellLimit, peer.limit()), session.usable() ? 0 : kInFlight);
            if (end != peerclient::Closing::closed)
                session.trace(end == peerclient::Closing::late ? msg::no_close() : msg::unasked());
        }
        catch (...) {
            // Gone already, or interrupted.
        }
    }
};

// How the lines are read: a script, where a failing line ends the run
// unless it begins with '-', or a session typed at the prompt, where a
// failure is reported and the next line read.
enum class Lines { script, typed };

// Runs one command with SIGINT and SIGTERM caught. False, with a message,
// when one came: the run ends then, whatever the command did.
bool run_armed(Session& peer, Words words, const std::string& where)
{
    try {
        const Armed armed;
        run_command(peer, words);
    }
    catch (const peerclient::Interrupted&) {
        // Told below.
    }
    if (const int signal = Interruptions::caught()) {
        complain(where, msg::interrupted(Interruptions::name(signal)));
        return false;
    }
    return true;
}

// Runs the lines one by one, each before the next is read. Ends at "quit",
// at the end of the input, at a failing script line, and when the
// connection fails.
int run_lines(Session& peer, std::istream& in, const std::string& name, Lines mode)
{
    std::string line;
    // A typed session is edited; a script is read as it stands.
    std::optional<LineEditor> editor;
    if (mode == Lines::typed)
        editor.emplace(peer);
    for (long number = 1;; ++number) {
        if (editor) {
            std::optional<std::string> typed = editor->read();
            if (!typed)
                break;
            line = std::move(*typed);
        }
        else if (!std::getline(in, line))
            break;
        const std::size_t start = line.find_first_not_of(" \t");
        const bool tolerated = start != std::string::npos && line[start] == '-';
        const std::string where = mode == Lines::script ? name + ":" + std::to_string(number) + ": " : std::string();
        try {
            const std::string text = tolerated ? line.substr(start + 1) : line;
            const std::size_t first = text.find_first_not_of(" \t");
            if (first != std::string::npos && text[first] == '!') {
                shell_escape(std::string_view(text).substr(first + 1));
                continue;
            }
            const std::vector<std::string> words = split_words(text);
            if (words.empty())
                continue;
            if (!run_armed(peer, words, where))
                return 1;
            if (ends_session(words[0]))
                return 0;
        }
        catch (const std::exception& error) {
            complain(where, error.what());
            if (!peer.usable() || (mode == Lines::script && !tolerated))
                return 1;
        }
    }
    if (mode == Lines::typed)
        print("\n");
    if (in.bad()) {
        complain({}, msg::cannot_read_script(name, std::strerror(errno)));
        return 1;
    }
    return 0;
}

// Opened before connecting: a script that cannot be read must not use up
// the peer's one connection.
bool open_script(const std::string& name, std::ifstream& file)
{
    struct stat info {};
    errno = 0;
    if (::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        errno = EISDIR;
    else
        file.open(name);
    if (file.is_open())
        return true;
    complain({}, msg::cannot_read_script(name, std::strerror(errno != 0 ? errno : EIO)));
    return false;
}

int run(const Options& options)
{
    const bool from_stdin = options.script == "-";
    std::ifstream file;
    if (options.script && !from_stdin && !open_script(*options.script, file))
        return 1;
    const peerclient::ByteOrder order =
        options.swap ? peerclient::other_order(peerclient::host_order()) : peerclient::host_order();
    const Interruptions interruptions;
    peerclient::Connection connection(peerclient::dial(options.host, *options.port), order, options.reply_limit);
    connection.set_interrupt(interruptions.fd());
    Session peer(connection, options.verbose, from_stdin || (!options.script && options.command.empty()));
    peer.set_wait_limit(options.wait_limit);
    const Farewell farewell{connection, peer};
    peer.open();
    if (options.script)
        return run_lines(peer, from_stdin ? std::cin : file, from_stdin ? msg::stdin_name : *options.script,
                         Lines::script);
    if (options.command.empty())
        return run_lines(peer, std::cin, msg::stdin_name, Lines::typed);
    return run_armed(peer, options.command, {}) ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    Options options;
    if (const std::optional<std::string> wrong = parse(argc, argv, options))
        return usage(*wrong);
    if (options.help) {
        std::fputs(usage_text().c_str(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    int status = 1;
    try {
        status = run(options);
    }
    catch (const std::exception& error) {
        complain({}, error.what());
    }
    Interruptions::end_by_caught();
    return status;
}
