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
    std::size_t least, most;  // arguments after the name
    std::string_view synopsis;
    void (*run)(Session& peer, Words args);
};

std::span<const Command> commands();

// The command words[0] names, once its arguments are counted right; throws
// Failure otherwise.
const Command& find_command(Words words);
// Runs words[0] with the rest as its arguments; throws Failure when it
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

// Writes text to standard output; throws when that fails.
void print(std::string_view text);

}  // namespace peerctl
