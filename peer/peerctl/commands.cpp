#include "peerctl/commands.hpp"

#include "listing.hpp"
#include "peerctl/localcmds.hpp"
#include "peerctl/messages.hpp"
#include "peerctl/names.hpp"
#include "peerctl/options.hpp"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>

namespace peerctl {
namespace {

using namespace peerclient;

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

std::string in_directory(const std::string& directory, const std::string& name)
{
    return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

// The names in directory, sorted. The end of the listing answers -1, an
// error -1 with the one number readdir reports (readdir_failed); a listing
// past its bounds fails, with the directory closed all the same.
std::vector<std::string> list_names(Session& peer, const std::string& directory)
{
    const Status opened = peer.call(req::opendir(peer.order(), directory), directory).status();
    if (opened.result == 0)
        Session::fail("opendir " + directory, opened.errnum);
    const auto handle = static_cast<std::uint32_t>(opened.result);
    std::vector<std::string> names;
    ListingCounter counter;
    std::optional<std::string> failed;
    for (;;) {
        const Reply reply = peer.call(req::readdir(peer.order(), handle), hex(handle));
        const Status got = reply.status();
        if (got.result != 0) {
            if (readdir_failed({got.result, got.errnum, {}}))
                failed = wire_error_text(got.errnum);
            break;
        }
        names.push_back(string_from_12(reply, "readdir"));
        try {
            counter.add(names.back());
        }
        catch (const ListingTooLong& past) {
            failed = past.what();
            break;
        }
    }
    const Status closed = peer.call(req::closedir(peer.order(), handle), hex(handle)).status();
    if (failed)
        throw Failure("readdir " + directory + ": " + *failed);
    if (closed.result != 0)
        Session::fail("closedir " + directory, closed.errnum);
    std::sort(names.begin(), names.end());
    return names;
}

// The ten letters of ls -l: the type, then rwx for owner, group and others
// with the set-id and sticky bits in the execute places.
std::string mode_letters(std::uint32_t mode)
{
    std::string letters = "?---------";
    switch (mode & S_IFMT) {
    case S_IFREG: letters[0] = '-'; break;
    case S_IFDIR: letters[0] = 'd'; break;
    case S_IFLNK: letters[0] = 'l'; break;
    case S_IFCHR: letters[0] = 'c'; break;
    case S_IFBLK: letters[0] = 'b'; break;
    case S_IFIFO: letters[0] = 'p'; break;
    case S_IFSOCK: letters[0] = 's'; break;
    default: break;
    }
    for (int who = 0; who < 3; ++who) {
        const unsigned bits = (mode >> (6 - 3 * who)) & 7;
        const std::size_t at = 1 + 3 * static_cast<std::size_t>(who);
        if (bits & 4)
            letters[at] = 'r';
        if (bits & 2)
            letters[at + 1] = 'w';
        const bool special = (mode & (who == 0 ? S_ISUID : who == 1 ? S_ISGID : S_ISVTX)) != 0;
        const char run = who == 2 ? 't' : 's';
        if (special)
            letters[at + 2] = (bits & 1) ? run : static_cast<char>(run - 'a' + 'A');
        else if (bits & 1)
            letters[at + 2] = 'x';
    }
    return letters;
}

// A time as ls -l shows it: month, day and time of day when it lies within
// six months of now, else month, day and year.
std::string date_text(std::int32_t seconds)
{
    const std::time_t when = seconds;
    const std::time_t now = std::time(nullptr);
    constexpr std::time_t kHalfYear = 365L * 24 * 60 * 60 / 2;
    constexpr std::time_t kHour = 60L * 60;
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    const bool recent = when > now - kHalfYear && when < now + kHour;
    std::strftime(text, sizeof text, recent ? "%b %e %H:%M" : "%b %e  %Y", &local);
    return text;
}

// User names by id as the peer looks them up, asked once each; the number
// where it knows none.
class Owners {
public:
    explicit Owners(Session& peer) : peer_(peer) {}
    const std::string& name(std::uint32_t uid)
    {
        const auto known = names_.find(uid);
        if (known != names_.end())
            return known->second;
        const auto id = static_cast<std::int32_t>(uid);
        const UserEntry user = peer_.call(req::getpwuid(peer_.order(), id), std::to_string(uid)).user();
        const bool found = user.result >= 0 && !user.name.empty();
        return names_.emplace(uid, found ? user.name : std::to_string(uid)).first->second;
    }

private:
    Session& peer_;
    std::map<std::uint32_t, std::string> names_;
};

std::string link_text(Session& peer, const std::string& path)
{
    const DataReply link = peer.call(req::readlink(peer.order(), path), path).readlink();
    if (link.result < 0)
        Session::fail("readlink " + path, link.errnum);
    return link.data;
}

void check_count(Words args, std::size_t least, std::size_t most, std::string_view synopsis)
{
    if (args.size() < least || args.size() > most || (!args.empty() && args[0].starts_with('-') && args[0] != "-"))
        throw Failure(msg::command_usage(std::string(synopsis)));
}

// A size as df -h shows it: bytes scaled by 1024 to the largest unit that
// leaves at least 1, with one decimal below 10.
std::string human_size(std::uint64_t bytes)
{
    constexpr char kUnits[] = "BKMGTPE";
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024 && unit + 2 < sizeof kUnits) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit > 0 && value < 10)
        std::snprintf(text, sizeof text, "%.1f%c", value, kUnits[unit]);
    else
        std::snprintf(text, sizeof text, "%.0f%c", value, kUnits[unit]);
    return text;
}

// One name that ls shows: as shown, where it is, and its status when the
// listing needs it.
struct Listed {
    std::string name, path;
    StatReply status{};
};

StatReply status_of(Session& peer, const std::string& path, bool follow)
{
    const StatReply s = peer.call(follow ? req::stat(peer.order(), path) : req::lstat(peer.order(), path), path).stat();
    if (s.result != 0)
        Session::fail_record((follow ? "stat " : "lstat ") + path, s.errnum);
    return s;
}

// Sorted by name, or with -t the newest first, with -S the largest first
// (ties by name); -r turns the order round.
void sort_listing(std::vector<Listed>& entries, const CommandOptions& options)
{
    const auto before = [&](const Listed& a, const Listed& b) {
        if (options.has('t') && a.status.mtime != b.status.mtime)
            return static_cast<std::int32_t>(a.status.mtime) > static_cast<std::int32_t>(b.status.mtime);
        if (options.has('S') && a.status.size != b.status.size)
            return a.status.size > b.status.size;
        return a.name < b.name;
    };
    std::stable_sort(entries.begin(), entries.end(), before);
    if (options.has('r'))
        std::reverse(entries.begin(), entries.end());
}

std::string listing(Session& peer, const std::vector<Listed>& entries, const CommandOptions& options, Owners& owners)
{
    std::string out;
    const bool long_form = options.has('l') || options.has('n');
    for (const Listed& e : entries) {
        if (!long_form) {
            out += shown(e.name) + "\n";
            continue;
        }
        const StatReply& s = e.status;
        // The group has no lookup among the peer's requests: it shows as its number.
        const std::string owner = options.has('n') ? std::to_string(s.uid) : owners.name(s.uid);
        const std::string size = options.has('h') ? human_size(s.size) : std::to_string(s.size);
        char line[256];
        std::snprintf(line, sizeof line, "%s %3u %-8s %-8u %8s %s ", mode_letters(s.mode).c_str(), s.nlink,
                      owner.c_str(), s.gid, size.c_str(), date_text(static_cast<std::int32_t>(s.mtime)).c_str());
        out += line + shown(e.name);
        if ((s.mode & S_IFMT) == S_IFLNK)
            out += " -> " + shown(link_text(peer, e.path));
        out += "\n";
    }
    return out;
}

// As ls: the operands that are not directories first, then each
// directory's names, under its name when there are several operands.
// Names that begin with a dot only with -a.
void ls(Session& peer, Words all)
{
    const CommandOptions options = parse_options(all, "1alnStrh", "ls");
    const bool need_status = options.has('l') || options.has('n') || options.has('t') || options.has('S');
    const std::vector<std::string> operands = options.operands.empty() ? std::vector<std::string>{"."} : options.operands;
    Owners owners(peer);
    std::vector<Listed> files;
    std::vector<std::string> directories;
    for (const std::string& operand : operands) {
        const StatReply s = status_of(peer, operand, true);
        if ((s.mode & S_IFMT) == S_IFDIR)
            directories.push_back(operand);
        else
            files.push_back({operand, operand, need_status ? status_of(peer, operand, false) : s});
    }
    sort_listing(files, options);
    std::string out = listing(peer, files, options, owners);
    std::sort(directories.begin(), directories.end());
    for (const std::string& directory : directories) {
        std::vector<Listed> entries;
        for (const std::string& name : list_names(peer, directory)) {
            if (name.starts_with('.') && !options.has('a'))
                continue;
            const std::string path = in_directory(directory, name);
            entries.push_back({name, path, need_status ? status_of(peer, path, false) : StatReply{}});
        }
        sort_listing(entries, options);
        if (operands.size() > 1)
            out += (out.empty() ? "" : "\n") + shown(directory) + ":\n";
        out += listing(peer, entries, options, owners);
    }
    print(out);
}

void show_status(Session& peer, const Message& request, const std::string& path, const std::string& what)
{
    const StatReply s = peer.call(request, path).stat();
    if (s.result != 0)
        Session::fail_record(what, s.errnum);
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
    show_status(peer, req::stat(peer.order(), args[0]), args[0], "stat " + args[0]);
}

void lstat(Session& peer, Words args)
{
    show_status(peer, req::lstat(peer.order(), args[0]), args[0], "lstat " + args[0]);
}

void cd(Session& peer, Words args)
{
    expect_zero(peer, req::chdir(peer.order(), args[0]), args[0], "chdir " + args[0]);
}

void mkdir(Session& peer, Words args)
{
    // The peer's umask takes its share, as for any directory made there.
    expect_zero(peer, req::mkdir(peer.order(), 0777, args[0]), args[0] + ", 0777", "mkdir " + args[0]);
}

void rmdir(Session& peer, Words args)
{
    expect_zero(peer, req::rmdir(peer.order(), args[0]), args[0], "rmdir " + args[0]);
}

void rm(Session& peer, Words args)
{
    for (const std::string& path : args)
        expect_zero(peer, req::unlink(peer.order(), path), path, "unlink " + path);
}

void rename(Session& peer, Words args)
{
    expect_zero(peer, req::rename(peer.order(), args[0], args[1]), args[0] + ", " + args[1],
                "rename " + args[0] + " " + args[1]);
}

void chmod(Session& peer, Words args)
{
    const std::int32_t mode = parse_mode(args[0]);
    char shown[16];
    std::snprintf(shown, sizeof shown, "0%o", static_cast<unsigned>(mode));
    expect_zero(peer, req::chmod(peer.order(), mode, args[1]), args[1] + ", " + shown, "chmod " + args[1]);
}

void ln(Session& peer, Words all)
{
    bool symbolic = false;
    const Words args = take_flag(all, "-s", symbolic);
    check_count(args, 2, 2, "ln [-s] existing new");
    if (symbolic)
        expect_zero(peer, req::symlink(peer.order(), args[0], args[1]), args[0] + ", " + args[1],
                    "symlink " + args[1]);
    else
        expect_zero(peer, req::link(peer.order(), args[0], args[1]), args[0] + ", " + args[1], "link " + args[1]);
}

void readlink(Session& peer, Words args)
{
    print(shown(link_text(peer, args[0])) + "\n");
}

// As df -k shows it: sizes in KiB of the whole file system, the blocks in
// use, those available to anyone and those left free (root's share too),
// and the share in use. -h shows the sizes scaled, -i the file nodes
// instead.
void df(Session& peer, Words all)
{
    const CommandOptions options = parse_options(all, "hi", "df");
    const std::string path = options.operands.empty() ? "." : options.operands[0];
    const StatvfsReply v = peer.call(req::statvfs(peer.order(), path), path).statvfs();
    if (v.result != 0)
        Session::fail_record("statvfs " + path, v.errnum);
    const auto share = [](std::uint64_t used, std::uint64_t total) { return total != 0 ? 100 * used / total : 0; };
    const auto n = [](std::uint64_t value) { return std::to_string(value); };
    char out[256];
    if (options.has('i')) {
        const std::uint64_t used = v.files >= v.ffree ? v.files - v.ffree : 0;
        std::snprintf(out, sizeof out, "%12s %12s %12s %10s\n%12s %12s %12s %9s%%\n", "Inodes", "IUsed", "IFree",
                      "%IUse", n(v.files).c_str(), n(used).c_str(), n(v.ffree).c_str(),
                      n(share(used, v.files)).c_str());
        print(out);
        return;
    }
    const auto size = [&](std::uint64_t blocks) {
        const std::uint64_t bytes = blocks * v.bsize;
        return options.has('h') ? human_size(bytes) : n(bytes / 1024);
    };
    const std::uint64_t used = v.blocks >= v.bfree ? v.blocks - v.bfree : 0;
    std::snprintf(out, sizeof out, "%12s %12s %12s %12s %10s\n%12s %12s %12s %12s %9s%%\n", "Size", "Used", "Avail",
                  "(root)", "%Capacity", size(v.blocks).c_str(), size(used).c_str(), size(v.bavail).c_str(),
                  size(v.bfree).c_str(), n(share(used, v.blocks)).c_str());
    print(out);
}

void help(Session&, Words)
{
    print(command_list());
}

// Ends a session or script; the loop that reads the lines sees it by name.
void quit(Session&, Words) {}

void pwd(Session& peer, Words)
{
    const Reply reply = peer.call(req::header_only(peer.order(), REQ_GETCWD), {});
    const Status got = reply.status();
    if (got.result == 0)
        Session::fail("getcwd", got.errnum);
    print(shown(string_from_12(reply, "getcwd")) + "\n");
}

void hostname(Session& peer, Words)
{
    print(shown(peer.call(req::header_only(peer.order(), REQ_GETHOSTNAME)).name()) + "\n");
}

void env(Session& peer, Words args)
{
    const Reply reply = peer.call(req::header_only(peer.order(), REQ_GETENV), {});
    const std::int32_t size = reply.sword(4);
    if (size < 0 || static_cast<std::size_t>(size) > reply.bytes().size() - 8)
        throw Failure(msg::env_overrun(size, reply.bytes().size() - 8));
    const std::vector<std::string> strings = reply.getenv().strings;
    if (args.empty()) {
        std::string out;
        for (const std::string& s : strings)
            out += shown(s) + "\n";
        print(out);
        return;
    }
    const std::string prefix = args[0] + "=";
    const auto found = std::find_if(strings.begin(), strings.end(),
                                    [&](const std::string& s) { return s.starts_with(prefix); });
    if (found == strings.end())
        throw Failure(msg::not_set(args[0]));
    print(shown(found->substr(prefix.size())) + "\n");
}

// The program runs as the peer's child, as a terminal's client would start
// it: the path as given, no search along PATH, the peer's directory,
// environment and standard streams.
void run(Session& peer, Words args)
{
    const int status = run_and_wait(peer, std::vector<std::string>(args.begin(), args.end()));
    print(WIFEXITED(status)     ? msg::exited(WEXITSTATUS(status))
          : WIFSIGNALED(status) ? msg::killed(WTERMSIG(status))
                                : msg::other_status(status));
}

constexpr Command kCommands[] = {
    {"ls", 0, SIZE_MAX, "ls [-1alnStrh] [path ...]", ls},
    {"get", 1, 2, "get [-p] remote [local]", get},
    {"put", 1, 2, "put [-p] local [remote]", put},
    {"stat", 1, 1, "stat path", stat},
    {"lstat", 1, 1, "lstat path", lstat},
    {"cd", 1, 1, "cd directory", cd},
    {"pwd", 0, 0, "pwd", pwd},
    {"mkdir", 1, 1, "mkdir directory", mkdir},
    {"rmdir", 1, 1, "rmdir directory", rmdir},
    {"rm", 1, SIZE_MAX, "rm path ...", rm},
    {"rename", 2, 2, "rename old new", rename},
    {"chmod", 2, 2, "chmod mode path", chmod},
    {"ln", 2, 2, "ln [-s] existing new", ln},
    {"readlink", 1, 1, "readlink path", readlink},
    {"df", 0, 1, "df [-h | -i] [path]", df},
    {"env", 0, 1, "env [name]", env},
    {"run", 1, SIZE_MAX, "run program [argument ...]", run},
    {"hostname", 0, 0, "hostname", hostname},
    {"lcd", 0, 1, "lcd [local-directory]", lcd},
    {"lpwd", 0, 0, "lpwd", lpwd},
    {"lls", 0, SIZE_MAX, "lls [ls-options] [local-path ...]", lls},
    {"lmkdir", 1, 1, "lmkdir local-directory", lmkdir},
    {"!", 0, 0, "!command, or ! alone for a shell", nullptr},
    {"help", 0, 0, "help | ?", help},
    {"?", 0, 0, {}, help},
    {"quit", 0, 0, "quit | exit | bye", quit},
    {"exit", 0, 0, {}, quit},
    {"bye", 0, 0, {}, quit},
};

}  // namespace

std::span<const Command> commands()
{
    return kCommands;
}

int run_and_wait(Session& peer, const std::vector<std::string>& argv)
{
    std::string words;
    for (const std::string& word : argv)
        words += (words.empty() ? "" : ", ") + word;
    const Status started = peer.call(req::forknexec(peer.order(), argv[0], argv), words).status();
    if (started.result < 0)
        Session::fail("forknexec " + argv[0], started.errnum);
    // The program's status is the answer, and it may be long in coming,
    // but not for ever (-w); an interruption ends the wait too.
    struct Limit {
        Connection& connection;
        const std::chrono::milliseconds saved = connection.limit();
        ~Limit() { connection.set_limit(saved); }
    } const for_the_wait{peer.connection()};
    peer.connection().set_limit(peer.wait_limit());
    std::optional<WaitReply> reply;
    try {
        reply =
            peer.call(req::waitpid(peer.order(), started.result, 0), std::to_string(started.result) + ", 0").waitpid();
    }
    catch (const TimedOut&) {
        throw Failure(msg::no_end(started.result,
                                  std::chrono::duration_cast<std::chrono::seconds>(peer.wait_limit()).count()));
    }
    const WaitReply waited = *reply;
    if (waited.result < 0)
        Session::fail("waitpid " + std::to_string(started.result), waited.errnum);
    if (waited.result != started.result)
        throw Failure(msg::wrong_pid(started.result, waited.result));
    return waited.status;
}

Words take_flag(Words args, std::string_view flag, bool& set)
{
    set = !args.empty() && args[0] == flag;
    return set ? args.subspan(1) : args;
}

std::string command_list()
{
    std::string text = msg::commands_heading;
    for (const Command& c : kCommands) {
        if (!c.synopsis.empty())
            text += "  " + std::string(c.synopsis) + "\n";
    }
    return text;
}

std::int32_t parse_mode(const std::string& text)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("01234567") != std::string::npos)
        throw Failure(msg::bad_mode(text));
    const long mode = std::strtol(text.c_str(), nullptr, 8);
    if (mode > 07777)
        throw Failure(msg::bad_mode(text));
    return static_cast<std::int32_t>(mode);
}

void expect_zero(Session& peer, const Message& request, const std::string& args, const std::string& what)
{
    const Status done = peer.call(request, args).status();
    if (done.result != 0)
        Session::fail(what, done.errnum);
}

bool ends_session(std::string_view name)
{
    return name == "quit" || name == "exit" || name == "bye";
}

const Command& find_command(Words typed)
{
    // The shell escape is a line of its own, never a command's words.
    const auto command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                      [&](const Command& c) { return c.name == typed[0] && c.run != nullptr; });
    if (command == std::end(kCommands))
        throw Failure(msg::unknown_command(typed[0]));
    const std::vector<std::string> words = with_options_split(typed);
    // The counts are of operands: the options come first, a word each.
    const auto operands = std::find_if(words.begin() + 1, words.end(),
                                       [](const std::string& w) { return w.size() != 2 || w[0] != '-'; });
    const Words args = Words(words).subspan(static_cast<std::size_t>(operands - words.begin()));
    if (args.size() < command->least || args.size() > command->most)
        throw Failure(msg::command_usage(std::string(command->synopsis)));
    return *command;
}

void run_command(Session& peer, Words typed)
{
    const Command& command = find_command(typed);
    const std::vector<std::string> words = with_options_split(typed);
    command.run(peer, Words(words).subspan(1));
}

RemoteFile::~RemoteFile()
{
    if (fd_ < 0 || !peer_.usable())
        return;
    try {
        peer_.call(req::close(peer_.order(), fd_), "fd " + std::to_string(fd_));
    }
    catch (...) {
        // The command already fails for a reason of its own.
    }
}

void RemoteFile::close()
{
    const std::int32_t fd = fd_;
    fd_ = -1;
    const Status closed = peer_.call(req::close(peer_.order(), fd), "fd " + std::to_string(fd)).status();
    if (closed.result != 0)
        Session::fail("close " + path_, closed.errnum);
}

std::vector<std::string> remote_names(Session& peer, const std::string& directory)
{
    return list_names(peer, directory);
}

void print(std::string_view text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        throw Failure(msg::standard_output(std::strerror(errno)));
}

}  // namespace peerctl
