// peerctl: talks to a daemon-mode peer by hand, for people who debug a
// terminal's connection. It connects to the peer's port, opens the
// connection and runs one command, or a script of commands one per line,
// each through the peer's requests as a terminal's client would send them.
//
//   peerctl [-sv] [-h host] -p port command [argument ...]
//   peerctl [-sv] [-h host] -p port -f script      (- reads standard input)
//
// -s speaks the byte order opposite to this host's, -v shows every request
// and reply on standard error. A daemon-mode peer serves one connection and
// ends with it, so a session is one command or one script. The first
// command that fails ends the run with status 1 and, in a script, its line
// number; so does a usage error.
#include "peerctl/commands.hpp"
#include "peerctl/messages.hpp"
#include "peerctl/session.hpp"
#include "peerctl/words.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace peerctl;
using namespace std::chrono_literals;

// How long any reply but a program's exit status may take.
constexpr std::chrono::milliseconds kReplyLimit = 30s;
// How long the peer may take to close once peerctl is done.
constexpr std::chrono::milliseconds kFarewellLimit = 5s;

struct Options {
    std::string host = "localhost";
    std::optional<std::uint16_t> port;
    std::optional<std::string> script;
    bool swap = false;
    bool verbose = false;
    std::vector<std::string> command;
};

void complain(const std::string& where, const std::string& what)
{
    std::fprintf(stderr, "%s%s%s\n", msg::prefix, where.c_str(), what.c_str());
}

int usage(const std::string& why = {})
{
    if (!why.empty())
        complain({}, why);
    std::string text = msg::usage;
    for (const Command& c : commands())
        text += "  " + std::string(c.synopsis) + "\n";
    std::fputs(text.c_str(), stderr);
    return 1;
}

// Fills options; a message for a usage error, nothing when all is well.
std::optional<std::string> parse(int argc, char* argv[], Options& options)
{
    opterr = 0;
    // '+': the command's own arguments (run's, say) are not ours.
    for (int c; (c = getopt(argc, argv, "+h:p:f:sv")) != -1;) {
        switch (c) {
        case 'h': options.host = optarg; break;
        case 'p':
            options.port = peerclient::parse_port(optarg);
            if (!options.port)
                return msg::bad_port(optarg);
            break;
        case 'f': options.script = optarg; break;
        case 's': options.swap = true; break;
        case 'v': options.verbose = true; break;
        default: return std::string();
        }
    }
    options.command.assign(argv + optind, argv + argc);
    if (!options.port)
        return msg::no_port();
    if (options.script.has_value() == !options.command.empty())
        return options.script ? msg::command_and_script() : std::string();
    // Checked before connecting: a daemon-mode peer serves one connection.
    if (!options.script) {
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
struct Farewell {
    peerclient::Connection& peer;
    ~Farewell()
    {
        try {
            peer.shutdown_sending();
            peer.set_limit(kFarewellLimit);
            peer.wait_closed();
        }
        catch (...) {
            // Gone already.
        }
    }
};

// Runs the script line by line, so that it can be typed in as well.
int run_script(Session& peer, std::istream& in, const std::string& name)
{
    std::string line;
    for (long number = 1; std::getline(in, line); ++number) {
        try {
            const std::vector<std::string> words = split_words(line);
            if (!words.empty())
                run_command(peer, words);
        }
        catch (const std::exception& error) {
            complain(name + ":" + std::to_string(number) + ": ", error.what());
            return 1;
        }
    }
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
    peerclient::Connection connection(peerclient::dial(options.host, *options.port), order, kReplyLimit);
    const Farewell farewell{connection};
    Session peer(connection, options.verbose, from_stdin);
    peer.open();
    if (options.script)
        return run_script(peer, from_stdin ? std::cin : file, from_stdin ? msg::stdin_name : *options.script);
    run_command(peer, options.command);
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    Options options;
    if (const std::optional<std::string> wrong = parse(argc, argv, options))
        return usage(*wrong);
    try {
        return run(options);
    }
    catch (const std::exception& error) {
        complain({}, error.what());
        return 1;
    }
}
