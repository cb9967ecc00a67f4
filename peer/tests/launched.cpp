/*
 * Starts a test program in its own process group, with standard output on a pipe read line by line
 * while it runs and standard error in a memfd; wait() collects both into an Ending once the
 * program ends. The destructor kills the whole group if wait() was never called. Subreaper makes
 * this process the parent of orphaned descendants, and collect() reaps them, killing what is still
 * running once the limit passes, found through children_of's scan of /proc. The other functions
 * serve end-to-end tests: dialing from a chosen local address, polling for a file, splitting
 * NUL-ended records, and reading a daemon's "port = N" line and connecting to it.
 */
#include "launched.hpp"

#include "testkit/numbers.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace peertest {
namespace {

using Clock = std::chrono::steady_clock;

int milliseconds_until(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped at 0 once the deadline has passed, because a negative poll timeout would wait for
    // ever.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

std::vector<pid_t> children_of(pid_t parent_pid)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    while (const dirent* entry = readdir(proc)) {
        // Entries of /proc that are not decimal numbers, such as "self", are skipped.
        const std::optional<long> pid = testkit::decimal(entry->d_name, 1, INT_MAX);
        if (!pid)
            continue;
        std::ifstream stat("/proc/" + std::to_string(*pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // "pid (name) state ppid ..."; the name may hold anything but ends at the last ')'.
        const std::size_t close = line.rfind(')');
        // close + 4 skips ") ", the one-letter state and a space to reach the parent pid: in "12
        // (sh) S 7 0", rest starts at "7 0". A process that ended before its stat was read gives
        // an empty line and is skipped.
        if (close == std::string::npos || close + 4 > line.size())
            continue;
        const std::string_view rest = std::string_view(line).substr(close + 4);
        if (testkit::decimal(rest.substr(0, rest.find(' '))) == parent_pid)
            found.push_back(static_cast<pid_t>(*pid));
    }
    closedir(proc);
    return found;
}

Launched::Launched(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    int out[2];
    // Both pipe ends and the memfd are close-on-exec; the child's dup2 copies are not, so the
    // program keeps only descriptors 0, 1 and 2 of them.
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    // Standard error goes to a memfd rather than a pipe, so a program writing a lot of it never
    // blocks while nobody reads.
    err_fd_ = memfd_create("launched-stderr", MFD_CLOEXEC);
    if (err_fd_ < 0)
        throw std::runtime_error("memfd_create");
    // The pointers point into argv's strings, which the child still sees after fork.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& word : argv)
        args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    // Flushes stdio before fork so that buffered output is not written twice, once by each
    // process.
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork");
    if (pid_ == 0) {
        // Both processes call setpgid, so the group exists before either goes on, whichever runs
        // first; kill(-pid) then reaches the program and its descendants.
        setpgid(0, 0);
        // An ignored SIGPIPE would stay ignored across exec; the program gets the default back.
        signal(SIGPIPE, SIG_DFL);
        const int null = open("/dev/null", O_RDONLY);
        // Exit status 126 marks a failed redirection and 127 a failed exec, so the two can be told
        // apart.
        if (null < 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err_fd_, 2) < 0)
            _exit(126);
        // With glibc, putenv of an entry without '=' removes the variable, which gives the "NAME"
        // form.
        for (const std::string& entry : env)
            putenv(const_cast<char*>(entry.c_str()));
        execv(args[0], args.data());
        _exit(127);
    }
    setpgid(pid_, pid_);
    // The parent closes its write end so that reads see end of file once the program and its
    // descendants have closed theirs.
    close(out[1]);
    out_fd_ = out[0];
}

Launched::~Launched()
{
    if (pid_ > 0) {
        // Kills the whole group; after wait() pid_ is -1 and this is skipped.
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(out_fd_);
    close(err_fd_);
}

std::string Launched::read_line(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Lines already buffered are handed out first; a partial line stays in out_ until its
        // newline comes.
        const std::size_t newline = out_.find('\n');
        if (newline != std::string::npos) {
            std::string line = out_.substr(0, newline + 1);
            out_.erase(0, newline + 1);
            return line;
        }
        pollfd ready{out_fd_, POLLIN, 0};
        // A timeout, a poll error and end of file each give an empty string.
        if (poll(&ready, 1, milliseconds_until(deadline)) <= 0)
            return {};
        char buffer[512];
        const ssize_t n = read(out_fd_, buffer, sizeof buffer);
        if (n <= 0)
            return {};
        out_.append(buffer, static_cast<std::size_t>(n));
    }
}

Ending Launched::wait(std::chrono::milliseconds limit)
{
    Ending ending = wait_for_exit(pid_, limit, -pid_);
    // Cleared so that the destructor neither kills nor waits for a process already reaped.
    pid_ = -1;
    // What is left in the pipe; a descendant may still hold its write end.
    fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; (n = read(out_fd_, buffer, sizeof buffer)) > 0;)
        out_.append(buffer, static_cast<std::size_t>(n));
    ending.out = std::move(out_);
    out_.clear();
    ending.raw_err = contents(err_fd_);
    ending.err = without_elapsed(ending.raw_err);
    return ending;
}

Subreaper::Subreaper()
{
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        throw std::runtime_error("PR_SET_CHILD_SUBREAPER");
}

// waitpid returns a pid for each child reaped, 0 while children still run, and -1 (for example
// ECHILD) when none remain; each 0 sleeps 5 ms until the deadline passes.
int Subreaper::collect(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid < 0)
            return 0;  // no children left
        if (pid == 0 && Clock::now() > deadline)
            break;
        if (pid == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Only direct children are found; as a subreaper, orphaned descendants have become direct
    // children.
    const std::vector<pid_t> left = children_of(getpid());
    for (const pid_t pid : left)
        kill(pid, SIGKILL);
    for (const pid_t pid : left)
        waitpid(pid, nullptr, 0);
    return static_cast<int>(left.size());
}

int dial_from(const char* local_address, std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, local_address, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        close(fd);
        throw std::runtime_error(std::string("connect from ") + local_address);
    }
    return fd;
}

bool wait_for_file(const std::string& path, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    struct stat info {};
    // Any stat success counts, so the file may still be being written when this returns.
    while (stat(path.c_str(), &info) != 0) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// "a\0b\0" gives {"a", "b"}; "a\0\0b" gives {"a", "", "b"}, a last word without NUL is kept, and
// an empty record gives no words.
std::vector<std::string> split_words(const std::string& record)
{
    std::vector<std::string> words;
    for (std::size_t at = 0; at < record.size();) {
        const std::size_t end = record.find('\0', at);
        words.push_back(record.substr(at, end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return words;
}

std::uint16_t announced_port(const std::string& line)
{
    constexpr std::string_view kLabel = "port = ";
    if (!line.starts_with(kLabel) || !line.ends_with('\n'))
        return 0;
    const char* first = line.data() + kLabel.size();
    const char* last = line.data() + line.size() - 1;
    unsigned port = 0;
    const auto [end, error] = std::from_chars(first, last, port);
    // A leading '0' rejects both "port = 0\n" and "port = 080\n"; "port = 65536\n" fails the range
    // check, and signs or spaces fail from_chars or the end check.
    if (error != std::errc{} || end != last || first == last || *first == '0' || port > 0xffff)
        return 0;
    return static_cast<std::uint16_t>(port);
}

std::unique_ptr<peerclient::Connection> connect_to_daemon(Launched& daemon, peerclient::ByteOrder order,
                                                          std::chrono::milliseconds limit)
{
    // An empty line from a timed-out read_line gives port 0 and so null.
    const std::uint16_t port = announced_port(daemon.read_line(limit));
    if (port == 0)
        return nullptr;
    auto client = std::make_unique<peerclient::Connection>(peerclient::dial_loopback(port), order);
    client->handshake();
    return client;
}

}  // namespace peertest
