// peerctl against a real `peer -d` started for each run in a scratch
// directory, in both byte orders: what each command prints, how it fails,
// where a script stops, and that files cross the connection unchanged.
// Then the words of a script line and the texts of wire errors, here.
#include "hostile.hpp"
#include "launched.hpp"
#include "peerctl/names.hpp"
#include "peerctl/session.hpp"
#include "peerctl/words.hpp"
#include "testkit/files.hpp"
#include "testkit/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/wait.h>
#include <termios.h>
#include <sys/statvfs.h>
#include <ctime>
#include <sstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Replaces every @ with the scratch directory.
std::string at(const std::string& text, const std::string& dir)
{
    std::string out;
    for (const char c : text)
        out += c == '@' ? dir : std::string(1, c);
    return out;
}

// Bytes that no pattern hides a slip in: a seek, a lost or doubled chunk.
std::string noise(std::size_t size, std::uint32_t seed)
{
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

struct TypedRun {
    std::string shown;
    int status = -1;
};

std::size_t prompts(const std::string& shown)
{
    std::size_t count = 0;
    for (std::size_t at = shown.find("peerctl> "); at != std::string::npos; at = shown.find("peerctl> ", at + 1))
        ++count;
    return count;
}

// Runs argv on a terminal of its own (no echo, no newline translation),
// types typed a line at each prompt and collects what the terminal shows
// until the program ends.
TypedRun run_typed(const Strings& argv, const std::string& typed)
{
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        termios settings{};
        tcgetattr(STDIN_FILENO, &settings);
        settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(STDIN_FILENO, TCSANOW, &settings);
        testkit::exec_or_exit(argv);
    }
    TypedRun result;
    if (pid < 0)
        return result;
    // Typed only once the settings hold, which the first prompt shows.
    std::string shown;
    char buffer[4096];
    std::size_t sent = 0, lines_sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 10) > 0) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;  // EIO: the program has ended and closed the terminal
            shown.append(buffer, static_cast<std::size_t>(n));
        }
        // A line each time the prompt asks for one, as a person types, once
        // the line editor has the terminal (out of canonical mode): what
        // comes before, the terminal itself takes in.
        termios mode{};
        const bool editing = tcgetattr(master, &mode) == 0 && (mode.c_lflag & ICANON) == 0;
        while (editing && sent < typed.size() && prompts(shown) > lines_sent) {
            const std::size_t end = std::min(typed.find('\n', sent), typed.size() - 1) + 1;
            if (write(master, typed.data() + sent, end - sent) != static_cast<ssize_t>(end - sent)) {
                sent = typed.size();
                break;
            }
            sent = end;
            ++lines_sent;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    result.shown = shown;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The terminal's output with the carriage returns the line editor puts
// before each newline taken out.
std::string as_seen(std::string text)
{
    std::erase(text, '\r');
    return text;
}

// Three whole 65508-byte reads and then some, many times over.
constexpr std::size_t kBigSize = 3 * 1024 * 1024 + 123;

struct Outcome {
    testkit::RunResult ctl;
    peertest::Ending peer;
};

class Peerctl : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        mkdir(dir_.file("files").c_str(), 0755);
        mkdir(dir_.file("files/sub").c_str(), 0755);
        testkit::write_file(dir_.file("files/a.txt"), "alpha\n");
        testkit::write_file(dir_.file("files/two words"), "spaced\n");
        testkit::write_file(dir_.file("files/big"), big_);
        ASSERT_EQ(symlink("a.txt", dir_.file("files/link").c_str()), 0);
    }
    void TearDown() override { EXPECT_EQ(reaper_.collect(5s), 0) << "processes were left running"; }

    std::string path(const std::string& name) const { return dir_.file(name); }
    std::string at(const std::string& text) const { return ::at(text, dir_.path()); }

    // peerctl with args, -s in the swapped case, against a peer of its own;
    // the peer is waited for once peerctl has ended.
    // launch, when given, runs the peer: a shell command line that ends in
    // exec "$@".
    Outcome run(const Strings& args, const std::string& input = {}, const std::string& launch = {})
    {
        Strings peer_argv{PEER_PROGRAM, "-d", "--"};
        if (!launch.empty())
            peer_argv.insert(peer_argv.begin(), {"/bin/sh", "-c", launch, "sh"});
        peertest::Launched peer(peer_argv, {"PEERCTL_MARK=hello there"});
        const std::uint16_t port = peertest::announced_port(peer.read_line(5s));
        EXPECT_NE(port, 0) << peer.err();
        Strings argv{PEERCTL_PROGRAM, "-p", std::to_string(port)};
        if (GetParam())
            argv.push_back("-s");
        for (const std::string& arg : args)
            argv.push_back(at(arg));
        testkit::RunOptions options;
        options.input = input;
        options.env = {"TZ=UTC"};
        options.timeout = 20s;
        Outcome result{testkit::run(argv, options), {}};
        result.peer = peer.wait(5s);
        return result;
    }

    testkit::TempDir dir_;
    peertest::Subreaper reaper_;
    const std::string big_ = noise(kBigSize, 7);
};

INSTANTIATE_TEST_SUITE_P(BothOrders, Peerctl, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "swapped" : "native"; });

const char kCommandLines[] =
    "  ls [-1alnStrh] [path ...]\n  get [-p] remote [local]\n  put [-p] local [remote]\n  stat path\n  lstat path\n"
    "  cd directory\n  pwd\n  mkdir directory\n  rmdir directory\n  rm path ...\n  rename old new\n"
    "  chmod mode path\n  ln [-s] existing new\n  readlink path\n  df [-h | -i] [path]\n  env [name]\n"
    "  run program [argument ...]\n  hostname\n  lcd [local-directory]\n  lpwd\n"
    "  lls [ls-options] [local-path ...]\n  lmkdir local-directory\n  !command, or ! alone for a shell\n"
    "  help | ?\n  quit | exit | bye\n";

struct Case {
    const char* name;
    Strings args;  // @ is the scratch directory
    std::string input;
    std::string out;
    std::string err;
    int status;
};

const Case kCases[] = {
    {"ls", {"ls", "@/files"}, "", "a.txt\nbig\nlink\nsub\ntwo words\n", "", 0},
    {"ls through a dotted address", {"-h", "127.0.0.1", "ls", "-a", "@/files/sub"}, "", ".\n..\n", "", 0},
    {"ls of the peer's directory after cd", {"-f", "-"}, "cd @/files/sub\nls -a\n", ".\n..\n", "", 0},
    {"env", {"env", "PEERCTL_MARK"}, "", "hello there\n", "", 0},
    {"env of a variable not set", {"env", "PEERCTL_NOT_SET"}, "", "", "peerctl: PEERCTL_NOT_SET is not set\n", 1},
    {"run", {"run", "/bin/sh", "-c", "exit 3"}, "", "exit status 3\n", "", 0},
    {"run ended by a signal", {"run", "/bin/sh", "-c", "kill -9 $$"}, "", "killed by signal 9\n", "", 0},
    {"run searches no PATH", {"-f", "-"}, "cd @\nrun sh -c 'exit 0'\n", "",
     "peerctl: stdin:2: forknexec sh: No such file or directory\n", 1},
    {"stat of a missing file", {"stat", "@/files/none"}, "", "",
     "peerctl: stat @/files/none: No such file or directory\n", 1},
    {"get of a missing file", {"get", "@/files/none"}, "", "",
     "peerctl: open @/files/none: No such file or directory\n", 1},
    {"ls of a file", {"ls", "@/files/a.txt"}, "", "@/files/a.txt\n", "", 0},
    {"ls of a missing file", {"ls", "@/files/none"}, "", "", "peerctl: stat @/files/none: No such file or directory\n", 1},
    {"script with quotes, comments and blank lines", {"-f", "-"},
     "# a comment\n\ncd \"@/files\"\r\npwd\nget 'two words' -\n  get two\\ words -  # again\n",
     "@/files\nspaced\nspaced\n", "", 0},
    {"script stops at its first failing line", {"-f", "@/script"}, "", "@/files\n",
     "peerctl: @/script:3: stat none: No such file or directory\n", 1},
    {"script with an unknown command", {"-f", "-"}, "cd @\nfrob x\npwd\n", "",
     "peerctl: stdin:2: unknown command frob\n", 1},
    {"script lines beginning with - fail and the script goes on", {"-f", "-"},
     "cd @/files\n-frob x\n  -stat none\n-pwd\n-\nquit\npwd\n", "@/files\n",
     "peerctl: stdin:2: unknown command frob\npeerctl: stdin:3: stat none: No such file or directory\n", 0},
    {"help lists the commands", {"help"}, "", std::string("commands:\n") + kCommandLines, "", 0},
    {"script with a command's usage wrong", {"-f", "-"}, "get\n", "",
     "peerctl: stdin:1: usage: get [-p] remote [local]\n", 1},
    {"script with an unclosed quote", {"-f", "-"}, "cd @\nls 'files\npwd\n", "",
     "peerctl: stdin:2: a quote is not closed\n", 1},
    {"put from standard input while it holds the script", {"-f", "-"}, "put - @/files/x\n", "",
     "peerctl: stdin:1: standard input holds the script; it cannot be put as well\n", 1},
    // The peer's buffer holds 65520 bytes: a path of 65525 makes a stat of
    // 65530, which its length field could say.
    {"a request longer than the peer takes", {"stat", std::string(65525, 'x')}, "", "",
     "peerctl: request of 65530 bytes is longer than the peer takes (65520)\n", 1},
    {"peer gone in the middle of a command", {"run", "/bin/sh", "-c", "kill -9 $PPID"}, "", "",
     "peerctl: peer closed the connection\n", 1},
};

// The file commands, one script each, and what the host shows after.
TEST_P(Peerctl, FileCommandsChangeTheHostsFiles)
{
    struct Case {
        const char* name;
        std::string script;  // @ is the scratch directory
        std::string out, err;
        int status;
        std::string check;  // a shell command on the host after the run; its output must be empty
    };
    const Case cases[] = {
        {"mkdir and rmdir", "mkdir @/files/new\nrmdir @/files/new\nmkdir @/files/kept\n", "", "", 0,
         "test -d @/files/kept && test ! -e @/files/new"},
        {"mkdir over a file", "mkdir @/files/a.txt\n", "", "peerctl: stdin:1: mkdir @/files/a.txt: File exists\n",
         1, ""},
        {"rmdir of a directory that is not empty", "rmdir @/files\n", "",
         "peerctl: stdin:1: rmdir @/files: Directory not empty\n", 1, ""},
        {"rm, several at once", "rm @/files/a.txt @/files/link\n", "", "", 0,
         "test ! -e @/files/a.txt && test ! -L @/files/link"},
        {"rm of a missing file", "rm @/files/none\n", "", "peerctl: stdin:1: unlink @/files/none: No such file or directory\n",
         1, ""},
        {"rename", "rename @/files/a.txt @/files/sub/b.txt\n", "", "", 0,
         "test ! -e @/files/a.txt && test \"$(cat @/files/sub/b.txt)\" = alpha"},
        {"chmod", "chmod 640 @/files/a.txt\nchmod 4755 @/files/sub\n", "", "", 0,
         "test \"$(stat -c %a @/files/a.txt)\" = 640 && test \"$(stat -c %a @/files/sub)\" = 4755"},
        {"chmod with a mode that is not octal", "chmod 9 @/files/a.txt\n", "",
         "peerctl: stdin:1: bad mode 9: give it in octal\n", 1, ""},
        {"ln -s and readlink", "ln -s a.txt @/files/l2\nreadlink @/files/l2\nreadlink @/files/link\n",
         "a.txt\na.txt\n", "", 0, "test \"$(cat @/files/l2)\" = alpha"},
        {"ln makes a hard link", "ln @/files/a.txt @/files/hard\n", "", "", 0, "test @/files/a.txt -ef @/files/hard"},
        {"ln with a flag it does not know", "ln -x a b\n", "", "peerctl: stdin:1: unknown option -x for ln\n", 1,
         ""},
        {"readlink of a file", "readlink @/files/a.txt\n", "",
         "peerctl: stdin:1: readlink @/files/a.txt: Invalid argument\n", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        std::filesystem::remove_all(path("files"));
        SetUp();
        const Outcome r = run({"-f", "-"}, at(c.script));
        EXPECT_EQ(r.ctl.out, at(c.out));
        EXPECT_EQ(r.ctl.err, at(c.err));
        EXPECT_EQ(r.ctl.status, c.status);
        EXPECT_EQ(r.peer.status, 0) << r.peer.err;
        if (!c.check.empty()) {
            const testkit::RunResult check = testkit::run({"/bin/sh", "-c", at(c.check)});
            EXPECT_EQ(check.status, 0) << c.check << ": " << check.out << check.err;
        }
    }
}

// What sftp's users type: names taken by default on the other side, the
// local commands and the shell, the other names of quit and help, options
// named when unknown and ended by "--".
TEST_P(Peerctl, SftpHabits)
{
    struct Case {
        const char* name;
        std::string script;  // @ is the scratch directory
        std::string out, err;
        int status;
        std::string check;  // a shell command on the host after the run that must succeed
    };
    const Case cases[] = {
        {"get names the local copy after the remote file", "lcd @/local\nget @/files/a.txt\nlpwd\n", "@/local\n", "",
         0, "test \"$(cat @/local/a.txt)\" = alpha"},
        {"get to standard output with -", "get @/files/a.txt -\n", "alpha\n", "", 0, ""},
        {"put names the remote file after the local one", "lcd @/files\ncd @/files/sub\nput -p a.txt\n", "", "", 0,
         "test \"$(cat @/files/sub/a.txt)\" = alpha"},
        {"-- ends the options", "cd @/files\nlcd @/local\nput -- @/files/a.txt -odd\nget -- -odd\n!cat ./-odd\n",
         "alpha\n", "", 0, "test -f @/files/-odd && test -f @/local/-odd"},
        {"unknown option letters are named", "get -pQ x\n", "", "peerctl: stdin:1: unknown option -Q for get\n", 1,
         ""},
        {"put - needs a remote name", "put -\n", "", "peerctl: stdin:1: standard input has no name to take in a directory\n",
         1, ""},
        {"lmkdir and lls", "lcd @\nlmkdir made\nlls -d made\n-lmkdir made\n", "made\n",
         "peerctl: stdin:4: local made: File exists\n", 0, "test -d @/made"},
        {"lcd to a missing directory", "lcd @/none\n", "", "peerctl: stdin:1: local @/none: No such file or directory\n",
         1, ""},
        {"a failing shell command", "!echo hi; exit 3\npwd\n", "hi\n", "peerctl: stdin:1: /bin/sh exited with status 3\n",
         1, ""},
        {"exit ends the script", "cd @\nexit\npwd\n", "", "", 0, ""},
        {"bye ends the script", "bye\npwd\n", "", "", 0, ""},
        {"? lists the commands", "?\n", std::string("commands:\n") + kCommandLines, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path("local"));
        std::filesystem::remove_all(path("made"));
        mkdir(path("local").c_str(), 0755);
        const Outcome r = run({"-f", "-"}, at(c.script));
        EXPECT_EQ(r.ctl.out, at(c.out));
        EXPECT_EQ(r.ctl.err, at(c.err));
        EXPECT_EQ(r.ctl.status, c.status);
        EXPECT_EQ(r.peer.status, 0) << r.peer.err;
        if (!c.check.empty()) {
            const testkit::RunResult check = testkit::run({"/bin/sh", "-c", at(c.check)});
            EXPECT_EQ(check.status, 0) << c.check << ": " << check.out << check.err;
        }
    }
}

// ls as sftp's users know it: hidden names only with -a, orders by time
// and size and reversed, files and several directories as operands,
// numbers for owners with -n and scaled sizes with -h.
TEST_P(Peerctl, ListingFlags)
{
    mkdir(path("sized").c_str(), 0755);
    const struct {
        const char* name;
        std::size_t size;
        std::time_t mtime;
    } files[] = {{"small", 1, 3000000}, {"large", 200, 1000000}, {"middle", 30, 2000000}, {".hidden", 5, 4000000}};
    for (const auto& f : files) {
        testkit::write_file(path("sized/") + f.name, std::string(f.size, 'x'));
        const timespec times[2] = {{f.mtime, 0}, {f.mtime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (path("sized/") + f.name).c_str(), times, 0), 0);
    }
    const struct {
        Strings args;
        std::string out;
    } cases[] = {
        {{"ls", "@/sized"}, "large\nmiddle\nsmall\n"},
        {{"ls", "-a1", "@/sized"}, ".\n..\n.hidden\nlarge\nmiddle\nsmall\n"},
        {{"ls", "-r", "@/sized"}, "small\nmiddle\nlarge\n"},
        {{"ls", "-S", "@/sized"}, "large\nmiddle\nsmall\n"},
        {{"ls", "-Sr", "@/sized"}, "small\nmiddle\nlarge\n"},
        {{"ls", "-t", "@/sized"}, "small\nmiddle\nlarge\n"},
        {{"ls", "-at", "@/sized"}, ".hidden\nsmall\nmiddle\nlarge\n.\n..\n"},
        {{"ls", "@/sized", "@/files/a.txt", "@/files/sub"}, "@/files/a.txt\n\n@/files/sub:\n\n@/sized:\nlarge\nmiddle\nsmall\n"},
    };
    // The directories' own times, for -at.
    const timespec old[2] = {{500000, 0}, {500000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("sized").c_str(), old, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, path(".").c_str(), old, 0), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Outcome r = run(c.args);
        EXPECT_EQ(r.ctl.out, at(c.out));
        EXPECT_EQ(r.ctl.status, 0) << r.ctl.err;
    }
    const Outcome numeric = run({"ls", "-ln", "@/files/a.txt"});
    EXPECT_TRUE(numeric.ctl.out.starts_with("-rw")) << numeric.ctl.out;
    EXPECT_NE(numeric.ctl.out.find(" " + std::to_string(getuid()) + " "), std::string::npos) << numeric.ctl.out;
    const Outcome human = run({"ls", "-lh", "@/files/big"});
    EXPECT_NE(human.ctl.out.find(" 3.0M "), std::string::npos) << human.ctl.out;
}

// ls -l: mode letters, links, the owner's name as the peer finds it, the
// group's number, the size, the time as a date (the year for one more than
// six months away), and where a link points.
TEST_P(Peerctl, LongListingShowsTheHostsFields)
{
    ASSERT_EQ(chmod(path(".").c_str(), 0755), 0);
    mkdir(path("long").c_str(), 0755);
    testkit::write_file(path("long/file"), "12345");
    ASSERT_EQ(chmod(path("long/file").c_str(), 04750), 0);
    ASSERT_EQ(symlink("file", path("long/link").c_str()), 0);
    mkdir(path("long/dir").c_str(), 01777);
    ASSERT_EQ(chmod(path("long/dir").c_str(), 01776), 0);
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};  // 2001-09-09 01:46:40 UTC
    for (const char* name : {"long/file", "long/dir", "long", "."})
        ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), old, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, path("long/link").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    // A recent time shows the time of day instead of the year.
    const std::time_t now = std::time(nullptr) - 3600;
    const timespec recent[2] = {{now, 0}, {now, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("long/dir").c_str(), recent, 0), 0);
    std::tm when{};
    gmtime_r(&now, &when);
    char recent_text[32];
    std::strftime(recent_text, sizeof recent_text, "%b %e %H:%M", &when);

    struct stat file {}, dir {}, here {}, up {}, link {};
    ASSERT_EQ(lstat(path("long/link").c_str(), &link), 0);
    ASSERT_EQ(stat(path("long/file").c_str(), &file), 0);
    ASSERT_EQ(stat(path("long/dir").c_str(), &dir), 0);
    ASSERT_EQ(stat(path("long").c_str(), &here), 0);
    ASSERT_EQ(stat(path(".").c_str(), &up), 0);
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    char owner[64];
    std::snprintf(owner, sizeof owner, "%-8s %-8u", user->pw_name, static_cast<unsigned>(getgid()));
    const auto line = [&](const char* mode, const struct stat& s, const std::string& date, const std::string& name) {
        char text[256];
        std::snprintf(text, sizeof text, "%s %3u %s %8u %s %s\n", mode, static_cast<unsigned>(s.st_nlink), owner,
                      static_cast<unsigned>(s.st_size), date.c_str(), name.c_str());
        return std::string(text);
    };
    const Outcome r = run({"ls", "-la", "@/long"});
    EXPECT_EQ(r.ctl.status, 0) << r.ctl.err;
    EXPECT_EQ(r.ctl.out, line("drwxr-xr-x", here, "Sep  9  2001", ".") + line("drwxr-xr-x", up, "Sep  9  2001", "..") +
                             line("drwxrwxrwT", dir, recent_text, "dir") +
                             line("-rwsr-x---", file, "Sep  9  2001", "file") +
                             line("lrwxrwxrwx", link, "Sep  9  2001", "link -> file"));
    EXPECT_EQ(run({"-f", "-"}, "ls -x\n").ctl.err, "peerctl: stdin:1: unknown option -x for ls\n");
}

// Figures the 32-bit fields cannot carry: the peer refuses them, and
// peerctl says why.
TEST_P(Peerctl, ValuesTooLargeForTheProtocolAreNamed)
{
    const timespec late[2] = {{0x80000000LL + 100, 0}, {0x80000000LL + 100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("files/a.txt").c_str(), late, 0), 0);
    ASSERT_EQ(truncate(path("files/big").c_str(), 3LL << 30), 0);  // sparse
    const std::string why = ": value too large for the protocol (2 GiB files, dates after 2038)\n";
    const Outcome r = run({"-f", "-"}, at("-stat @/files/a.txt\n-ls -l @/files\n-stat @/files/big\n"));
    EXPECT_EQ(r.ctl.err, at("peerctl: stdin:1: stat @/files/a.txt" + why + "peerctl: stdin:2: lstat @/files/a.txt" +
                            why + "peerctl: stdin:3: stat @/files/big" + why));
    EXPECT_EQ(r.ctl.status, 0);
}

// df shows the statistics of the file system as the host's own call sees
// it, in KiB; what is in use may change between the two looks, the size not.
TEST_P(Peerctl, DfShowsTheFileSystem)
{
    const Outcome r = run({"df", "@/files"});
    EXPECT_EQ(r.ctl.status, 0) << r.ctl.err;
    struct statvfs v {};
    ASSERT_EQ(statvfs(path("files").c_str(), &v), 0);
    const std::string heading = "        Size         Used        Avail       (root)  %Capacity\n";
    ASSERT_TRUE(r.ctl.out.starts_with(heading)) << r.ctl.out;
    unsigned long long size = 0, used = 0, avail = 0, root = 0, capacity = 0;
    std::istringstream figures(r.ctl.out.substr(heading.size()));
    std::string percent;
    ASSERT_TRUE(figures >> size >> used >> avail >> root >> capacity >> percent) << r.ctl.out;
    EXPECT_EQ(percent, "%");
    EXPECT_EQ(size, static_cast<unsigned long long>(v.f_blocks) * v.f_bsize / 1024);
    EXPECT_EQ(used + root, size);
    EXPECT_LE(avail, root);
    EXPECT_EQ(capacity, size != 0 ? 100 * used / size : 0);
    EXPECT_EQ(run({"df", "@/none"}).ctl.err, at("peerctl: statvfs @/none: No such file or directory\n"));

    // -i: the file nodes; -h: the sizes scaled, the total as the host's
    // figure gives it.
    const Outcome nodes = run({"df", "-i", "@/files"});
    const std::string node_heading = "      Inodes        IUsed        IFree      %IUse\n";
    ASSERT_TRUE(nodes.ctl.out.starts_with(node_heading)) << nodes.ctl.out;
    unsigned long long total = 0, in_use = 0, free_nodes = 0;
    std::istringstream node_figures(nodes.ctl.out.substr(node_heading.size()));
    ASSERT_TRUE(node_figures >> total >> in_use >> free_nodes) << nodes.ctl.out;
    EXPECT_EQ(total, v.f_files);
    EXPECT_EQ(in_use + free_nodes, total);
    const Outcome human = run({"df", "-h", "@/files"});
    std::istringstream human_figures(human.ctl.out.substr(heading.size()));
    std::string human_size;
    ASSERT_TRUE(human_figures >> human_size) << human.ctl.out;
    double scaled = static_cast<double>(v.f_blocks) * static_cast<double>(v.f_bsize);
    std::string unit = "B";
    for (const char* u : {"K", "M", "G", "T"}) {
        if (scaled < 1024)
            break;
        scaled /= 1024;
        unit = u;
    }
    char expected[32];
    std::snprintf(expected, sizeof expected, unit != "B" && scaled < 10 ? "%.1f%s" : "%.0f%s", scaled, unit.c_str());
    EXPECT_EQ(human_size, expected);
}

TEST_P(Peerctl, CommandsPrintWhatThePeerAnswers)
{
    testkit::write_file(path("script"), at("cd @/files\npwd\nstat none\nhostname\n"));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run(c.args, at(c.input));
        EXPECT_EQ(r.ctl.out, at(c.out));
        EXPECT_EQ(r.ctl.err, at(c.err));
        EXPECT_EQ(r.ctl.status, c.status);
        if (c.err.find("peer closed") != std::string::npos)
            EXPECT_EQ(r.peer.signal, SIGKILL);
        else
            EXPECT_EQ(r.peer.status, 0) << r.peer.err;
    }
    EXPECT_FALSE(testkit::file_exists(path("files/x")));
}

// Whole files both ways: several pipelined reads' worth, byte for byte; a
// copy into a directory takes the remote name; a failing copy leaves the
// local file it would replace as it was, and no scrap beside it.
TEST_P(Peerctl, FilesCrossUnchanged)
{
    const Outcome to_stdout = run({"get", "@/files/big", "-"});
    EXPECT_EQ(to_stdout.ctl.status, 0) << to_stdout.ctl.err;
    EXPECT_TRUE(to_stdout.ctl.out == big_) << "got " << to_stdout.ctl.out.size() << " bytes";

    mkdir(path("local").c_str(), 0755);
    testkit::write_file(path("local/kept"), "keep");
    const Outcome copies = run({"-f", "-"}, at("get @/files/big @/local/copy\nget @/files/a.txt @/local\n"
                                               "get @/files/sub @/local/kept\n"));
    EXPECT_EQ(copies.ctl.err, at("peerctl: stdin:3: read @/files/sub: Is a directory\n"));
    EXPECT_TRUE(testkit::read_file(path("local/copy")) == big_);
    EXPECT_EQ(testkit::read_file(path("local/a.txt")), "alpha\n");
    EXPECT_EQ(testkit::read_file(path("local/kept")), "keep");
    std::vector<std::string> names;
    DIR* listing = opendir(path("local").c_str());
    ASSERT_NE(listing, nullptr);
    while (const dirent* entry = readdir(listing))
        names.emplace_back(entry->d_name);
    closedir(listing);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Strings{".", "..", "a.txt", "copy", "kept"}));

    // In with the local file's mode; over a longer file, which is cut to it.
    testkit::write_file(path("in"), big_.substr(0, 200000));
    ASSERT_EQ(chmod(path("in").c_str(), 0640), 0);
    testkit::write_file(path("files/long"), big_);
    const Outcome puts = run({"-f", "-"}, at("put @/in @/files/new\nput @/in @/files/long\n"));
    EXPECT_EQ(puts.ctl.status, 0) << puts.ctl.err;
    EXPECT_TRUE(testkit::read_file(path("files/new")) == big_.substr(0, 200000));
    EXPECT_TRUE(testkit::read_file(path("files/long")) == big_.substr(0, 200000));
    struct stat made {};
    ASSERT_EQ(stat(path("files/new").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0640u);

    const Outcome piped = run({"put", "-", "@/files/piped"}, big_);
    EXPECT_EQ(piped.ctl.status, 0) << piped.ctl.err;
    EXPECT_TRUE(testkit::read_file(path("files/piped")) == big_);

    const Outcome nowhere = run({"put", "@/in", "@/files/none/x"});
    EXPECT_EQ(nowhere.ctl.err, at("peerctl: open @/files/none/x: No such file or directory\n"));
    EXPECT_EQ(nowhere.ctl.status, 1);
}

// put into a directory keeps the local name; a put that fails part way
// (the peer may write no more than 50 KiB: a short write, then "File too
// large") leaves the file it would replace as it was and no scrap beside
// it; -p keeps the permission bits and times both ways.
TEST_P(Peerctl, PutReplacesAFileOnlyWhenWhole)
{
    testkit::write_file(path("in"), big_.substr(0, 200000));
    ASSERT_EQ(chmod(path("in").c_str(), 0604), 0);
    const Outcome into = run({"-f", "-"}, at("put @/in @/files/sub\nput @/in @/files/sub/\n"));
    EXPECT_EQ(into.ctl.status, 0) << into.ctl.err;
    EXPECT_TRUE(testkit::read_file(path("files/sub/in")) == big_.substr(0, 200000));
    EXPECT_EQ(run({"put", "-", "@/files/sub"}).ctl.err,
              "peerctl: standard input has no name to take in a directory\n");

    const Outcome full = run({"put", "@/in", "@/files/a.txt"}, {}, "ulimit -f 100 && trap '' XFSZ && exec \"$@\"");
    EXPECT_EQ(full.ctl.err, at("peerctl: write @/files/a.txt: File too large\n"));
    EXPECT_EQ(full.ctl.status, 1);
    EXPECT_EQ(testkit::read_file(path("files/a.txt")), "alpha\n");
    EXPECT_EQ(testkit::run({"/bin/sh", "-c", "ls " + path("files")}).out, "a.txt\nbig\nlink\nsub\ntwo words\n");

    // -p, both ways: the modes and times of the source.
    const timespec old[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("in").c_str(), old, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, path("files/a.txt").c_str(), old, 0), 0);
    ASSERT_EQ(chmod(path("files/a.txt").c_str(), 0751), 0);
    const Outcome kept = run({"-f", "-"}, at("put -p @/in @/files/kept\nget -p @/files/a.txt @/got\n"
                                             "put @/in @/files/plain\nget @/files/a.txt @/plain\n"));
    EXPECT_EQ(kept.ctl.status, 0) << kept.ctl.err;
    for (const char* name : {"files/kept", "got"}) {
        SCOPED_TRACE(name);
        struct stat s {};
        ASSERT_EQ(stat(path(name).c_str(), &s), 0);
        EXPECT_EQ(s.st_mode & 07777, std::string(name) == "got" ? 0751u : 0604u);
        EXPECT_EQ(s.st_atime, 1000000000);
        EXPECT_EQ(s.st_mtime, 1100000000);
    }
    for (const char* name : {"files/plain", "plain"}) {
        SCOPED_TRACE(name);
        struct stat s {};
        ASSERT_EQ(stat(path(name).c_str(), &s), 0);
        EXPECT_GT(s.st_mtime, 1100000000);
    }
}

// A session typed at a terminal: a prompt before each line, a failing
// command reported and the next line read, help, and quit or the end of
// input to end it, with status 0.
TEST_P(Peerctl, TypedSessionGoesOnPastFailures)
{
    const struct {
        const char* name;
        std::string typed;
        std::string shown;  // standard output and error as the terminal shows them
    } cases[] = {
        {"quit", "stat none\nfrob\nget\ncd @/files\npwd\nhelp\nquit\npwd\n",
         "peerctl> stat none\npeerctl: stat none: No such file or directory\n"
         "peerctl> frob\npeerctl: unknown command frob\n"
         "peerctl> get\npeerctl: usage: get [-p] remote [local]\n"
         "peerctl> cd @/files\npeerctl> pwd\n@/files\n"
         "peerctl> help\ncommands:\n" + std::string(kCommandLines) + "peerctl> quit\n"},
        // The line editor shows the end of input as it was typed.
        {"end of input", "pwd x\n\x04", "peerctl> pwd x\npeerctl: usage: pwd\npeerctl> ^D\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peertest::Launched peer({PEER_PROGRAM, "-d", "--"}, {});
        const std::string port = std::to_string(peertest::announced_port(peer.read_line(5s)));
        Strings argv{PEERCTL_PROGRAM, "-p", port};
        if (GetParam())
            argv.push_back("-s");
        const TypedRun r = run_typed(argv, at(c.typed));
        EXPECT_EQ(as_seen(r.shown), at(c.shown));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(peer.wait(5s).status, 0);
    }
}

// Typed lines are edited: the up arrow brings back the line before, and
// the tab key completes a command name, a path on the peer and a path on
// this side.
TEST_P(Peerctl, TypedLinesHaveHistoryAndCompletion)
{
    peertest::Launched peer({PEER_PROGRAM, "-d", "--"}, {});
    const std::string port = std::to_string(peertest::announced_port(peer.read_line(5s)));
    Strings argv{PEERCTL_PROGRAM, "-p", port};
    if (GetParam())
        argv.push_back("-s");
    const std::string typed = "cd @/files/sub\npwd\ncd ..\n\x1b[A\x1b[A\n"  // two lines back: pwd
                              "get tw\t-\n"                                   // the peer's "two words"
                              "readl\tlink\n"                                  // readlink
                              "lcd @/fil\t\nlpwd\nquit\n";                   // this side's "files/"
    const TypedRun r = run_typed(argv, at(typed));
    const std::string shown = as_seen(r.shown);
    EXPECT_NE(shown.find(at("\n@/files/sub\n")), std::string::npos) << shown;
    EXPECT_NE(shown.find("\nspaced\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\na.txt\n"), std::string::npos) << shown;
    // Once from pwd brought back, once from lpwd.
    const std::string files = at("\n@/files\n");
    const std::size_t once = shown.find(files);
    ASSERT_NE(once, std::string::npos) << shown;
    EXPECT_NE(shown.find(files, once + 1), std::string::npos) << shown;
    EXPECT_EQ(shown.find("peerctl: "), std::string::npos) << shown;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(peer.wait(5s).status, 0);
}

// Standard output that fails in the middle of a pipelined copy ends the
// run with a message; the peer sees the connection close and ends well.
TEST_P(Peerctl, OutputThatCannotBeWrittenEndsTheRun)
{
    peertest::Launched peer({PEER_PROGRAM, "-d", "--"}, {});
    const std::string port = std::to_string(peertest::announced_port(peer.read_line(5s)));
    Strings argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", PEERCTL_PROGRAM, "-p", port};
    if (GetParam())
        argv.push_back("-s");
    argv.insert(argv.end(), {"get", path("files/big"), "-"});
    const testkit::RunResult r = testkit::run(argv);
    EXPECT_EQ(r.err, "peerctl: standard output: No space left on device\n");
    EXPECT_EQ(r.status, 1);
    const peertest::Ending ending = peer.wait(5s);
    EXPECT_EQ(ending.status, 0) << ending.err;
}

// The whole environment, in the peer's order, and the host's name.
TEST_P(Peerctl, EnvironmentAndHostName)
{
    std::string expected;
    for (char** entry = environ; *entry != nullptr; ++entry)
        expected += std::string(*entry) + "\n";
    expected += "PEERCTL_MARK=hello there\n";
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    const Outcome r = run({"-f", "-"}, "env\nhostname\n");
    EXPECT_EQ(r.ctl.status, 0) << r.ctl.err;
    EXPECT_EQ(r.ctl.out, expected + name + "\n");
}

std::string status_text(const struct stat& s)
{
    char mode[16];
    std::snprintf(mode, sizeof mode, "0%o", static_cast<unsigned>(s.st_mode));
    const auto u = [](auto value) { return std::to_string(static_cast<std::uint32_t>(value)); };
    const auto t = [](auto value) { return std::to_string(static_cast<std::int32_t>(value)); };
    return std::string("mode ") + mode + "\nino " + u(s.st_ino) + "\ndev " + u(s.st_dev) + "\nnlink " +
           u(s.st_nlink) + "\nuid " + u(s.st_uid) + "\ngid " + u(s.st_gid) + "\nsize " + u(s.st_size) +
           "\natime " + t(s.st_atime) + "\nmtime " + t(s.st_mtime) + "\nctime " + t(s.st_ctime) + "\n";
}

// Every field of the status reply, as the host's own calls see the file;
// lstat shows the link, stat what it points to.
TEST_P(Peerctl, StatShowsTheHostsFields)
{
    struct stat file {}, dir {}, link {};
    ASSERT_EQ(stat(path("files/big").c_str(), &file), 0);
    ASSERT_EQ(stat(path("files/sub").c_str(), &dir), 0);
    ASSERT_EQ(lstat(path("files/link").c_str(), &link), 0);
    struct stat target {};
    ASSERT_EQ(stat(path("files/a.txt").c_str(), &target), 0);
    const Outcome r =
        run({"-f", "-"}, at("stat @/files/big\nstat @/files/sub\nlstat @/files/link\nstat @/files/link\n"));
    EXPECT_EQ(r.ctl.status, 0) << r.ctl.err;
    EXPECT_EQ(r.ctl.out, status_text(file) + status_text(dir) + status_text(link) + status_text(target));
}

// -v shows every request and reply on standard error, the output stays as
// it is.
TEST_P(Peerctl, VerboseShowsRequestsAndReplies)
{
    const Outcome r = run({"-v", "stat", "none"});
    const std::string order = (std::endian::native == std::endian::little) != GetParam() ? "little" : "big";
    EXPECT_EQ(r.ctl.err, "peerctl: > connection(magic 0x2ed76d19, version 2, cookie 0x7e57c0de), 16 bytes\n"
                         "peerctl: < 16 bytes, word 4 = 785870105, word 8 = 2\n"
                         "peerctl: connected, magic 0x2ed76d19, protocol version 2, speaking " + order + "-endian\n"
                         "peerctl: > stat(none), 9 bytes\n"
                         "peerctl: < 52 bytes, word 4 = -1, word 8 = 2\n"
                         "peerctl: stat none: No such file or directory\n");
    EXPECT_EQ(r.ctl.out, "");
}

std::string usage_text()
{
    return std::string("usage: peerctl [-sv] [-h host] [-t seconds] [-w seconds] -p port [command [argument ...]]\n"
                       "       peerctl [-sv] [-h host] [-t seconds] [-w seconds] -p port -f script\n"
                       "       peerctl -h | --help\n"
                       "commands:\n") +
           kCommandLines;
}

// A wrong command line is refused before anything connects, so the
// daemon-mode peer, which serves one connection, is still there for the
// right one.
TEST(PeerctlUsage, RefusedBeforeConnecting)
{
    peertest::Subreaper reaper;
    {
        peertest::Launched peer({PEER_PROGRAM, "-d", "--"}, {});
        const std::string port = std::to_string(peertest::announced_port(peer.read_line(5s)));
        const struct {
            Strings args;
            std::string message;
        } cases[] = {
            {{}, "peerctl: no port: give the peer's port with -p\n"},
            {{"-p", "0", "pwd"}, "peerctl: bad port 0\n"},
            {{"-p", "65536", "pwd"}, "peerctl: bad port 65536\n"},
            {{"-p", port}, ""},
            {{"-p", port, "-x", "pwd"}, "peerctl: unknown option -x\n"},
            {{"-p", port, "--frob", "pwd"}, "peerctl: unknown option --frob\n"},
            {{"-p"}, "peerctl: option -p needs a value\n"},
            {{"-p", port, "-f"}, "peerctl: option -f needs a value\n"},
            {{"-p", port, "-f", "script", "pwd"}, "peerctl: give a command or -f script, not both\n"},
            {{"-p", port, "frob"}, "peerctl: unknown command frob\n"},
            {{"-p", port, "get"}, "peerctl: usage: get [-p] remote [local]\n"},
            {{"-p", port, "put", "a", "b", "c"}, "peerctl: usage: put [-p] local [remote]\n"},
            {{"-p", port, "get", "-Q", "a"}, "peerctl: unknown option -Q for get\n"},
            {{"-p", port, "chmod", "1"}, "peerctl: usage: chmod mode path\n"},
            {{"-p", port, "pwd", "x"}, "peerctl: usage: pwd\n"},
            {{"-p", port, "-t", "0", "pwd"}, "peerctl: bad time -t 0: give whole seconds from 1 to 31536000\n"},
            {{"-p", port, "-w", "1x", "pwd"}, "peerctl: bad time -w 1x: give whole seconds from 1 to 31536000\n"},
        };
        for (const auto& c : cases) {
            Strings argv{PEERCTL_PROGRAM};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            const testkit::RunResult r = testkit::run(argv);
            EXPECT_EQ(r.err, c.message + usage_text()) << testing::PrintToString(c.args);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.status, 1);
        }
        // Help, asked for, goes to standard output.
        for (const Strings& args : {Strings{"--help"}, Strings{"-h"}, Strings{"-p", port, "-h"},
                                    Strings{"-sv", "--help", "ls"}}) {
            Strings argv{PEERCTL_PROGRAM};
            argv.insert(argv.end(), args.begin(), args.end());
            const testkit::RunResult r = testkit::run(argv);
            EXPECT_EQ(r.out, usage_text()) << testing::PrintToString(args);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
        }
        // A script that cannot be read is found out before connecting too.
        testkit::TempDir dir;
        for (const auto& [script, why] : {std::pair{dir.file("none"), "No such file or directory"},
                                          std::pair{dir.path(), "Is a directory"}}) {
            const testkit::RunResult r = testkit::run({PEERCTL_PROGRAM, "-p", port, "-f", script});
            EXPECT_EQ(r.err, "peerctl: cannot read " + script + ": " + why + "\n");
            EXPECT_EQ(r.status, 1);
        }
        const testkit::RunResult right = testkit::run({PEERCTL_PROGRAM, "-p", port, "env", "PEERCTL_NOT_SET"});
        EXPECT_EQ(right.err, "peerctl: PEERCTL_NOT_SET is not set\n");
        EXPECT_EQ(peer.wait(5s).status, 0);
    }
    EXPECT_EQ(reaper.collect(5s), 0);
}

// Nobody listening, and a script that cannot be read: a message and 1.
TEST(PeerctlUsage, NoPeerNoScript)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    close(s);  // bound once, so nothing else is likely to listen there now
    const testkit::RunResult refused = testkit::run({PEERCTL_PROGRAM, "-p", port, "pwd"});
    EXPECT_EQ(refused.err, "peerctl: cannot connect to localhost port " + port + ": Connection refused\n");
    EXPECT_EQ(refused.status, 1);
    const testkit::RunResult unknown = testkit::run({PEERCTL_PROGRAM, "-h", "no-such-host.invalid", "-p", port, "pwd"});
    EXPECT_TRUE(unknown.err.starts_with("peerctl: cannot find no-such-host.invalid: ")) << unknown.err;
    EXPECT_EQ(unknown.status, 1);
}

// A stand-in for the peer that answers each request with the next of its
// canned replies, then closes the connection.
class FakePeer : public peertest::HostilePeer {
public:
    explicit FakePeer(std::vector<std::string> replies)
        : HostilePeer([replies = std::move(replies), next = std::size_t{0}](const std::string&) mutable {
              if (next >= replies.size())
                  return peertest::Answer{{}, peertest::Answer::Then::close};
              return peertest::Answer{replies[next++]};
          })
    {
    }
};

using peertest::host_reply;

std::string reply(std::uint8_t code, std::initializer_list<std::int32_t> words, const std::string& data = {},
                  int length = -1)
{
    return host_reply(code, words, data, length);
}

// What a reply says is checked against what it carries before anything is
// taken from it, whatever the peer sends.
TEST(PeerctlWrongReplies, RefusedWithAMessage)
{
    // The stat that put asks first: no such file.
    const std::string kNoFile = reply(18, {-1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The stat that ls asks first: a directory.
    const std::string kDirectory = reply(18, {0, 0, 040755, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const struct {
        const char* name;
        Strings command;
        std::vector<std::string> replies;
        std::string err;
    } cases[] = {
        {"a name without its NUL", {"ls", "d"}, {kDirectory, reply(7, {1, 0}), reply(8, {0, 0}, "abcd")},
         "peerctl: the peer's readdir reply holds no NUL-terminated string\n"},
        // The end of a listing answers -1 with whatever errno was left; only
        // EBADF, which readdir itself reports, is an error.
        {"an error in the listing", {"ls", "d"},
         {kDirectory, reply(7, {1, 0}), reply(8, {0, 0}, std::string("a\0\0\0", 4)), reply(8, {-1, 9}),
          reply(10, {0, 0})},
         "peerctl: readdir d: Bad file descriptor\n"},
        {"a directory without its NUL", {"pwd"}, {reply(25, {1, 0}, "/tmp")},
         "peerctl: the peer's getcwd reply holds no NUL-terminated string\n"},
        {"an environment beyond the reply", {"env"}, {reply(11, {100}, std::string("A=b\0", 4))},
         "peerctl: the peer's getenv reply says 100 bytes but carries 4\n"},
        {"a negative environment size", {"env"}, {reply(11, {-4})},
         "peerctl: the peer's getenv reply says -4 bytes but carries 0\n"},
        {"a reply to another request", {"stat", "x"}, {reply(20, {0, 0})},
         "peerctl: the peer answered stat with a reply of code 20\n"},
        {"a status reply cut short", {"stat", "x"}, {reply(18, {0, 0})},
         "peerctl: peer reply of 12 bytes has no word at 12\n"},
        {"a read longer than its data", {"get", "x", "-"}, {reply(1, {5, 0}), reply(2, {100, 0}, "abcd")},
         "peerctl: peer answered a read with more than it carries\n"},
        {"a reply longer than any message", {"pwd"}, {reply(25, {1, 0}, "/", 65535)},
         "peerctl: peer reply length 65535 beyond the limit\n"},
        {"a status for another process", {"run", "/bin/true"}, {reply(23, {42, 0}), reply(48, {43, 0, 0})},
         "peerctl: waitpid 42: the peer answered for process 43\n"},
        {"a write of more than was sent", {"put", "@/data", "y"}, {kNoFile, reply(1, {5, 0}), reply(3, {70000, 0})},
         "peerctl: write y: the peer says it wrote 70000 bytes of 4 sent\n"},
        // Added to the first count, the second would overflow.
        {"a short write, and one more of far more than was sent", {"put", "@/data", "y"},
         {kNoFile, reply(1, {5, 0}), reply(3, {1, 0}), reply(3, {0x7fffffff, 0})},
         "peerctl: write y: the peer says it wrote 2147483647 bytes of 3 sent\n"},
        {"a short write, and one more that is short too", {"put", "@/data", "y"},
         {kNoFile, reply(1, {5, 0}), reply(3, {1, 0}), reply(3, {2, 0})},
         "peerctl: write y: the peer wrote 3 of 4 bytes\n"},
        {"a short write, and one more that fails", {"put", "@/data", "y"},
         {kNoFile, reply(1, {5, 0}), reply(3, {1, 0}), reply(3, {-1, 28})},
         "peerctl: write y: No space left on device\n"},
    };
    testkit::TempDir dir;
    testkit::write_file(dir.file("data"), "data");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePeer peer(c.replies);
        Strings argv{PEERCTL_PROGRAM, "-p", peer.port()};
        for (const std::string& word : c.command)
            argv.push_back(at(word, dir.path()));
        testkit::RunOptions options;
        options.timeout = 10s;
        const testkit::RunResult r = testkit::run(argv, options);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
    }
}

// Names from the peer on a terminal: controls escaped as ls -b shows them,
// printable UTF-8 as it is; bytes that would act on a terminal (C1
// controls, stray or cut sequences) as octal.
TEST(PeerctlNames, ControlsShowEscaped)
{
    const struct {
        std::string name, shown;
    } cases[] = {
        {"two words", "two words"},
        {"two\nlines", "two\\nlines"},
        {"\x1b[31mred", "\\033[31mred"},
        {"tab\tbell\a", "tab\\tbell\\a"},
        {"back\\slash", "back\\\\slash"},
        {"na\xc3\xafve \xe2\x82\xac \xf0\x9f\x98\x80", "na\xc3\xafve \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"del\x7f", "del\\177"},
        {"csi\xc2\x9b", "csi\\302\\233"},
        {"latin1 \xe9t\xe9", "latin1 \\351t\\351"},
        {"cut \xe2\x82", "cut \\342\\202"},
        {"overlong \xc0\xaf", "overlong \\300\\257"},
        {"surrogate \xed\xa0\x80", "surrogate \\355\\240\\200"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(peerctl::escaped(c.name), c.shown) << c.shown;
}

// On a terminal the names show escaped; into a pipe they go as they are
// (the hostile peer's tests).
TEST(PeerctlNames, EscapedOnATerminal)
{
    FakePeer peer({reply(18, {0, 0, 040755, 0, 0, 0, 0, 0, 0, 0, 0, 0}), reply(7, {1, 0}),
                   reply(8, {0, 0}, std::string("\x1b[31mred\0\0\0\0", 12)),
                   reply(8, {0, 0}, std::string("two\nlines\0\0\0", 12)), reply(8, {-1, 0}), reply(10, {0, 0})});
    const TypedRun r = run_typed({PEERCTL_PROGRAM, "-p", peer.port(), "ls", "d"}, {});
    EXPECT_EQ(r.shown, "\\033[31mred\ntwo\\nlines\n");
    EXPECT_EQ(r.status, 0);
}

TEST(PeerctlWords, SplitAsAShellWould)
{
    const struct {
        std::string line;
        Strings words;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"# all comment", {}},
        {"ls  /tmp\t x", {"ls", "/tmp", "x"}},
        {"get a#b # comment", {"get", "a#b"}},
        {"get 'two words' \"and \\\"more\\\\\"", {"get", "two words", "and \"more\\"}},
        {"get 'it''s' x\\ y \\'", {"get", "its", "x y", "'"}},
        {"get '' \"\"", {"get", "", ""}},
        {"pwd\r", {"pwd"}},
        {"get 'a\\b' \"c\\d\"", {"get", "a\\b", "c\\d"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(peerctl::split_words(c.line), c.words) << c.line;
    for (const std::string& bad : Strings{"get 'open", "get \"open", "get \"open\\\"", std::string("get a\0b", 7)})
        EXPECT_THROW(peerctl::split_words(bad), peerctl::Failure) << bad;
}

// Wire numbers back to this host's texts: renumbered errors find their host
// error, 22 is EINVAL though many errors travel as 22, and a number no host
// error is sent as shows as the number.
TEST(PeerctlWireErrors, NamedByTheHostsText)
{
    const struct {
        std::int32_t wire;
        int host;
    } named[] = {{2, ENOENT}, {15, ENOTEMPTY}, {22, EINVAL}, {26, ENAMETOOLONG}, {61, ECONNREFUSED},
                 {63, ETXTBSY}, {11, EAGAIN}, {207, EDQUOT}};
    for (const auto& c : named)
        EXPECT_EQ(peerctl::wire_error_text(c.wire), std::strerror(c.host)) << c.wire;
    for (const std::int32_t unused : {0, 39, 70, 72, -1, 1000})
        EXPECT_EQ(peerctl::wire_error_text(unused), "error " + std::to_string(unused) + " on the wire");
}

}  // namespace
