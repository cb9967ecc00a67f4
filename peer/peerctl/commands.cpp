#include "peerctl/commands.hpp"

#include "peerctl/messages.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>

namespace peerctl {
namespace {

using namespace peerclient;

constexpr std::chrono::milliseconds kNoLimit{-1};

// A string reply: the string from offset 12 up to its NUL, which must lie
// inside the reply.
std::string string_from_12(const Reply& reply, const std::string& request)
{
    const auto& bytes = reply.bytes();
    const auto nul = bytes.size() > 12 ? std::find(bytes.begin() + 12, bytes.end(), 0) : bytes.end();
    if (nul == bytes.end())
        throw Failure(msg::unterminated(request));
    return std::string(bytes.begin() + 12, nul);
}

void ls(Session& peer, Words args)
{
    const std::string directory = args.empty() ? "." : args[0];
    const Status opened = peer.call(req::opendir(peer.order(), directory)).status();
    if (opened.result == 0)
        Session::fail("opendir " + directory, opened.errnum);
    const auto handle = static_cast<std::uint32_t>(opened.result);
    std::vector<std::string> names;
    // The end of the directory and an error look alike: both answer -1.
    for (;;) {
        const Reply reply = peer.call(req::readdir(peer.order(), handle));
        if (reply.status().result != 0)
            break;
        names.push_back(string_from_12(reply, "readdir"));
    }
    const Status closed = peer.call(req::closedir(peer.order(), handle)).status();
    if (closed.result != 0)
        Session::fail("closedir " + directory, closed.errnum);
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& name : names)
        out += name + "\n";
    print(out);
}

void show_status(Session& peer, const Message& request, const std::string& what)
{
    const StatReply s = peer.call(request).stat();
    if (s.result != 0)
        Session::fail(what, s.errnum);
    char mode[16];
    std::snprintf(mode, sizeof mode, "0%o", s.mode);
    const auto n = [](std::uint32_t value) { return std::to_string(value); };
    const auto t = [](std::uint32_t value) { return std::to_string(static_cast<std::int32_t>(value)); };
    print(std::string("mode ") + mode + "\nino " + n(s.ino) + "\ndev " + n(s.dev) + "\nnlink " + n(s.nlink) +
          "\nuid " + n(s.uid) + "\ngid " + n(s.gid) + "\nsize " + n(s.size) + "\natime " + t(s.atime) +
          "\nmtime " + t(s.mtime) + "\nctime " + t(s.ctime) + "\n");
}

void stat(Session& peer, Words args)
{
    show_status(peer, req::stat(peer.order(), args[0]), "stat " + args[0]);
}

void lstat(Session& peer, Words args)
{
    show_status(peer, req::lstat(peer.order(), args[0]), "lstat " + args[0]);
}

void cd(Session& peer, Words args)
{
    const Status changed = peer.call(req::chdir(peer.order(), args[0])).status();
    if (changed.result != 0)
        Session::fail("chdir " + args[0], changed.errnum);
}

void pwd(Session& peer, Words)
{
    const Reply reply = peer.call(req::header_only(peer.order(), REQ_GETCWD));
    const Status got = reply.status();
    if (got.result == 0)
        Session::fail("getcwd", got.errnum);
    print(string_from_12(reply, "getcwd") + "\n");
}

void hostname(Session& peer, Words)
{
    print(peer.call(req::header_only(peer.order(), REQ_GETHOSTNAME)).name() + "\n");
}

void env(Session& peer, Words args)
{
    const Reply reply = peer.call(req::header_only(peer.order(), REQ_GETENV));
    const std::int32_t size = reply.sword(4);
    if (size < 0 || static_cast<std::size_t>(size) > reply.bytes().size() - 8)
        throw Failure(msg::env_overrun(size, reply.bytes().size() - 8));
    const std::vector<std::string> strings = reply.getenv().strings;
    if (args.empty()) {
        std::string out;
        for (const std::string& s : strings)
            out += s + "\n";
        print(out);
        return;
    }
    const std::string prefix = args[0] + "=";
    const auto found = std::find_if(strings.begin(), strings.end(),
                                    [&](const std::string& s) { return s.starts_with(prefix); });
    if (found == strings.end())
        throw Failure(msg::not_set(args[0]));
    print(found->substr(prefix.size()) + "\n");
}

// The program runs as the peer's child, as a terminal's client would start
// it: the path as given, no search along PATH, the peer's directory,
// environment and standard streams.
void run(Session& peer, Words args)
{
    const std::vector<std::string> argv(args.begin(), args.end());
    const Status started = peer.call(req::forknexec(peer.order(), argv[0], argv)).status();
    if (started.result < 0)
        Session::fail("forknexec " + argv[0], started.errnum);
    // However long the program runs, its status is the answer.
    const std::chrono::milliseconds limit = peer.connection().limit();
    peer.connection().set_limit(kNoLimit);
    const WaitReply waited = peer.call(req::waitpid(peer.order(), started.result, 0)).waitpid();
    peer.connection().set_limit(limit);
    if (waited.result < 0)
        Session::fail("waitpid " + std::to_string(started.result), waited.errnum);
    if (waited.result != started.result)
        throw Failure(msg::wrong_pid(started.result, waited.result));
    const int status = waited.status;
    print(WIFEXITED(status)     ? msg::exited(WEXITSTATUS(status))
          : WIFSIGNALED(status) ? msg::killed(WTERMSIG(status))
                                : msg::other_status(status));
}

constexpr Command kCommands[] = {
    {"ls", 0, 1, "ls [directory]", ls},
    {"get", 1, 2, "get remote [local]", get},
    {"put", 2, 2, "put local remote", put},
    {"stat", 1, 1, "stat path", stat},
    {"lstat", 1, 1, "lstat path", lstat},
    {"cd", 1, 1, "cd directory", cd},
    {"pwd", 0, 0, "pwd", pwd},
    {"env", 0, 1, "env [name]", env},
    {"run", 1, SIZE_MAX, "run program [argument ...]", run},
    {"hostname", 0, 0, "hostname", hostname},
};

}  // namespace

std::span<const Command> commands()
{
    return kCommands;
}

const Command& find_command(Words words)
{
    const auto command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                      [&](const Command& c) { return c.name == words[0]; });
    if (command == std::end(kCommands))
        throw Failure(msg::unknown_command(words[0]));
    const Words args = words.subspan(1);
    if (args.size() < command->least || args.size() > command->most)
        throw Failure(msg::command_usage(std::string(command->synopsis)));
    return *command;
}

void run_command(Session& peer, Words words)
{
    find_command(words).run(peer, words.subspan(1));
}

RemoteFile::~RemoteFile()
{
    if (fd_ < 0 || !peer_.usable())
        return;
    try {
        peer_.call(req::close(peer_.order(), fd_));
    }
    catch (...) {
        // The command already fails for a reason of its own.
    }
}

void RemoteFile::close()
{
    const std::int32_t fd = fd_;
    fd_ = -1;
    const Status closed = peer_.call(req::close(peer_.order(), fd)).status();
    if (closed.result != 0)
        Session::fail("close " + path_, closed.errnum);
}

void print(std::string_view text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        throw Failure(msg::standard_output(std::strerror(errno)));
}

}  // namespace peerctl
