/*
 * Runs a program in a child whose standard input, output and error are pipes, feeds it the given
 * input, and gathers its output until both output pipes close or the timeout passes. The child
 * leads its own process group, so a timeout sends SIGKILL to the whole group. A single poll loop
 * serves all three pipes and closes each end once it is finished. Afterwards the child is reaped,
 * with up to the same deadline before it is killed. The result holds both outputs, the exit status
 * or the ending signal, and whether time ran out.
 */
#include "testkit/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testkit {
namespace {

// fd[0] is the read end and fd[1] the write end. A closed end holds -1, so close_end and the
// destructor can run in any order without closing a descriptor twice.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe()
    {
        if (pipe2(fd, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    ~Pipe() { close_both(); }
    void close_end(int i)
    {
        if (fd[i] >= 0)
            ::close(fd[i]);
        fd[i] = -1;
    }
    void close_both()
    {
        close_end(0);
        close_end(1);
    }
};

[[noreturn]] void exec_child(const std::vector<std::string>& argv, const RunOptions& opts, Pipe& in,
                             Pipe& out, Pipe& err)
{
    // Own process group, so a timeout can end everything the child started.
    setpgid(0, 0);
    // An ignored signal stays ignored across exec, so the child puts back the default that run()
    // set aside in the parent.
    signal(SIGPIPE, SIG_DFL);
    // The pipe ends are close-on-exec, but dup2 leaves that flag off its copies, so only
    // descriptors 0, 1 and 2 reach the program.
    dup2(in.fd[0], 0);
    dup2(out.fd[1], 1);
    dup2(err.fd[1], 2);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0)
        _exit(126);
    // putenv keeps the pointer itself, which works here because the strings in opts stay in the
    // child's memory until exec replaces it.
    for (const auto& e : opts.env)
        putenv(const_cast<char*>(e.c_str()));
    exec_or_exit(argv);
}

}  // namespace

// execv does not search PATH, so argv[0] must be a path. Exit status 127 marks a program that
// could not be started.
void exec_or_exit(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& opts)
{
    if (argv.empty())
        throw std::invalid_argument("run: empty argv");
    // A child that stops reading its input must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    Pipe in, out, err;
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0)
        exec_child(argv, opts, in, out, err);
    // The parent also sets the group, so it exists before any kill(-pid) whichever process runs
    // first.
    setpgid(pid, pid);
    in.close_end(0);
    out.close_end(1);
    err.close_end(1);
    // A non-blocking write takes only what the pipe has room for, so a child that is not reading
    // cannot stall the loop.
    fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

    RunResult r;
    std::size_t written = 0;
    // With no input, the child reads end of file at once.
    if (opts.input.empty())
        in.close_end(1);
    auto deadline = std::chrono::steady_clock::now() + opts.timeout;
    char buf[65536];
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timed_out = true;
            kill(-pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        nfds_t n = 0;
        int* owners[3];
        auto add = [&](int& fd, short ev) {
            if (fd >= 0) {
                fds[n] = {fd, ev, 0};
                owners[n++] = &fd;
            }
        };
        add(out.fd[0], POLLIN);
        add(err.fd[0], POLLIN);
        add(in.fd[1], POLLOUT);
        // poll waits no longer than the time left. After EINTR the loop runs again with a fresh
        // count.
        int rc = poll(fds, n, static_cast<int>(left.count()));
        if (rc < 0 && errno != EINTR)
            break;
        for (nfds_t i = 0; rc > 0 && i < n; ++i) {
            if (fds[i].revents == 0)
                continue;
            int& fd = *owners[i];
            if (&fd == &in.fd[1]) {
                ssize_t w = write(fd, opts.input.data() + written, opts.input.size() - written);
                if (w > 0)
                    written += static_cast<std::size_t>(w);
                // Reader gone (the rest of the input is not wanted) or all written.
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == opts.input.size())
                    in.close_end(1);
                continue;
            }
            // A pipe whose writer has closed reports POLLHUP, and the read then returns 0. That
            // closes the end and drops it from later polls.
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0)
                (&fd == &out.fd[0] ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                fd == out.fd[0] ? out.close_end(0) : err.close_end(0);
        }
    }
    // Closing the input here gives a child still reading from it end of file.
    in.close_end(1);
    int st = 0;
    if (r.timed_out) {
        // The wait has no bound here because SIGKILL cannot be caught or ignored.
        waitpid(pid, &st, 0);
    } else {
        // Output closed; the child should be gone or about to be. Give it
        // the remaining time, then end it.
        while (waitpid(pid, &st, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                r.timed_out = true;
                kill(-pid, SIGKILL);
                waitpid(pid, &st, 0);
                break;
            }
            usleep(2000);
        }
    }
    // A child ended by a signal records that signal in place of an exit status.
    if (WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st))
        r.signal = WTERMSIG(st);
    return r;
}

}  // namespace testkit
