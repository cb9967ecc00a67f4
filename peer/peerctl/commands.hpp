// peerctl's commands: a table of names, argument counts and the work each
// does through a session.
#pragma once

#include "peerctl/session.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace peerctl {

using Words = std::span<const std::string>;

struct Command {
    std::string_view name;
    std::size_t least, most;  // operands after the name and its options
    std::string_view synopsis;
    void (*run)(Session& peer, Words args);
};

std::span<const Command> commands();
// "commands:" and a line for each, as usage and help print them.
std::string command_list();

// An octal permission mode up to 07777; throws Failure otherwise.
std::int32_t parse_mode(const std::string& text);
// Sends request (args as -v shows them); a result other than 0 fails with
// what and the peer's error.
void expect_zero(Session& peer, const peerclient::Message& request, const std::string& args,
                 const std::string& what);

// The command words[0] names, once its arguments are counted right; throws
// Failure otherwise.
const Command& find_command(Words words);
// Whether the command name ends a session or script (quit, exit, bye).
bool ends_session(std::string_view name);
// Runs words[0] with the rest as its arguments, its options split (see
// options.hpp); throws Failure when it
// cannot be run or fails.
void run_command(Session& peer, Words words);

// The commands of the file transfers (transfer.cpp).
void get(Session& peer, Words args);
void put(Session& peer, Words args);

// A descriptor the peer opened for a command; closed when the command ends,
// and with close() where its result matters.
class RemoteFile {
public:
    RemoteFile(Session& peer, std::int32_t fd, std::string path) : peer_(peer), fd_(fd), path_(std::move(path)) {}
    ~RemoteFile();
    RemoteFile(const RemoteFile&) = delete;
    RemoteFile& operator=(const RemoteFile&) = delete;
    std::int32_t fd() const { return fd_; }
    void close();

private:
    Session& peer_;
    std::int32_t fd_;
    std::string path_;
};

// Starts argv[0], with argv, as the peer's child, as a terminal's client
// would start it (no search along PATH), and waits for it however long it
// runs; its wait status.
int run_and_wait(Session& peer, const std::vector<std::string>& argv);

// args less a leading flag, which sets set.
Words take_flag(Words args, std::string_view flag, bool& set);

// The names in the peer's directory, sorted; throws Failure when it cannot
// be listed.
std::vector<std::string> remote_names(Session& peer, const std::string& directory);

// Writes text to standard output; throws when that fails.
void print(std::string_view text);

}  // namespace peerctl
