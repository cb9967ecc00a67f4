#include "operations/processops.hpp"

#include "operations/childstatus.hpp"
#include "operations/operation.hpp"
#include "operations/operations.hpp"
#include "operations/opmessages.hpp"
#include "protocol/childsignals.hpp"
#include "protocol/diagnostics.hpp"
#include "protocol/service.hpp"
#include "protocol/transfer.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

using Vector = std::vector<char*>;

// Both ends close-on-exec: the read end is closed in the child at once,
// and the write end must vanish when the child executes its program.
bool control_pipe(int control[2])
{
    return pipe2(control, O_CLOEXEC) == 0;
}

// ForkRequestChild with its control pipe: the parent keeps the read end,
// the child the write end. When the fork fails both ends are closed and
// errno says why.
pid_t fork_with(int control[2], bool own_group)
{
    const pid_t pid = ForkRequestChild(own_group);
    const int error = errno;
    if (pid < 0) {
        close(control[0]);
        close(control[1]);
    }
    else {
        close(control[pid == 0 ? 0 : 1]);
    }
    errno = error;
    return pid;
}

// The program's path at offset and the count strings after it into
// vector; 0, or the host error that refuses them.
int take_program(const PeerRequest& request, std::size_t offset, std::int32_t count, const char*& program,
                 std::size_t& next, Vector& vector)
{
    program = RequestString(request, offset, &next);
    if (program == nullptr || !RequestStrings(request, next, count, vector))
        return errno;
    return 0;
}

// The signal state of a serving process, put back when a child's exec
// fails and the child serves in its parent's place.
struct ServingSignals {
    struct sigaction pipe_action, child_action;
    sigset_t mask;

    void save()
    {
        sigaction(SIGPIPE, nullptr, &pipe_action);
        sigaction(SIGCHLD, nullptr, &child_action);
        sigprocmask(SIG_SETMASK, nullptr, &mask);
    }
    void restore() const
    {
        sigaction(SIGPIPE, &pipe_action, nullptr);
        sigaction(SIGCHLD, &child_action, nullptr);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
    }
};

// What the forked side wrote into the control pipe: nothing (it executed
// its program or ended) gives 0 bytes.
int read_control(int read_end, int& error)
{
    error = 0;
    const int got = local_readx(read_end, &error, sizeof error);
    close(read_end);
    return got;
}

// Until every holder of the pipe's write end has executed a program or
// ended: nobody writes into it.
void wait_for_end(int read_end)
{
    char byte = 0;
    while (local_readx(read_end, &byte, 1) > 0) {
    }
    close(read_end);
}

void tell_parent(int write_end, int error)
{
    [[maybe_unused]] const ssize_t n = write(write_end, &error, sizeof error);
    close(write_end);
}

void fork_n_exec(int, PeerRequest& request, PeerReply& reply)
{
    Verbose(msg::forknexec_log);
    const char* path = nullptr;
    std::size_t offset = 0;
    Vector argv;
    if (const int error = take_program(request, 8, request.sword(4), path, offset, argv))
        return FailureReply(reply, error);
    Verbose(msg::exec_path_log, path);
    for (char** arg = argv.data(); *arg != nullptr; ++arg)
        Verbose(msg::exec_argument_log, *arg);
    Verbose(msg::exec_end_log);
    StatusReply(reply, SpawnRequestChild(path, argv.data()));
}

void fork_peer(int, PeerRequest&, PeerReply& reply)
{
    int control[2];
    if (!control_pipe(control)) {
        StatusReply(reply, -1);
        Verbose(msg::fork_no_pipes_log);
        return;
    }
    const pid_t pid = fork_with(control, false);
    if (pid < 0) {
        StatusReply(reply, -1);
        Verbose(msg::fork_failed_log);
        return;
    }
    if (pid == 0) {
        // The child serves until it and everything it forks has executed
        // a program or ended; holding the write end, for life, says it has
        // not. Where it stopped reading is in the loop's shared read-ahead.
        const pid_t self = getpid();
        StatusReply(reply, self);
        Verbose(msg::fork_child_log, self);
        return;
    }
    wait_for_end(control[0]);
    Verbose(msg::parent_restarted_log);
    reply.set_length(0);
}

struct ExecRequest {
    const char* program = "";
    Vector argv, envp;
    bool with_environment = false;
};

// The program in place of the client's host side, from a forked child. The
// parent answers for a program that runs and ends; when the exec fails the
// child answers and serves in its place.
void exec_program(int fd, ExecRequest& exec, PeerReply& reply)
{
    int control[2];
    if (!control_pipe(control))
        return StatusReply(reply, -1);
    const pid_t pid = fork_with(control, false);
    if (pid < 0)
        return StatusReply(reply, -1);
    if (pid == 0) {
        ServingSignals serving;
        serving.save();
        RestoreChildSignals();
        if (exec.with_environment)
            execve(exec.program, exec.argv.data(), exec.envp.data());
        else
            execvp(exec.program, exec.argv.data());
        const int error = errno;
        serving.restore();
        tell_parent(control[1], error);
        return FailureReply(reply, error);
    }
    int error = 0;
    const bool failed = read_control(control[0], error) > 0;
    // The program has dropped its copy of the connection by now.
    if (!failed) {
        StatusReply(reply, 0);
        WriteReply(fd, reply, DefaultCodeTable());
    }
    exec = ExecRequest{};
    std::exit(0);
}

// REQ_EXECVP: count, file, arguments. REQ_EXECVE: argument count,
// environment count, path, arguments, environment strings.
void run_exec(int fd, PeerRequest& request, PeerReply& reply, bool with_environment)
{
    ExecRequest exec;
    exec.with_environment = with_environment;
    std::size_t offset = 0;
    int error = take_program(request, with_environment ? 12 : 8, request.sword(4), exec.program, offset, exec.argv);
    if (error == 0 && with_environment && !RequestStrings(request, offset, request.sword(8), exec.envp))
        error = errno;
    if (error != 0)
        return FailureReply(reply, error);
    Verbose(with_environment ? msg::execve_log : msg::execvp_log, exec.program);
    for (char** arg = exec.argv.data(); *arg != nullptr; ++arg)
        Verbose(msg::exec_list_item_log, *arg);
    Verbose(with_environment ? msg::execve_end_log : msg::execvp_end_log);
    exec_program(fd, exec, reply);
}

void exec_vp(int fd, PeerRequest& request, PeerReply& reply)
{
    run_exec(fd, request, reply, false);
}

void exec_ve(int fd, PeerRequest& request, PeerReply& reply)
{
    run_exec(fd, request, reply, true);
}

void exit_peer(int fd, PeerRequest& request, PeerReply& reply)
{
    const std::int32_t status = request.sword(4);
    Verbose(msg::exit_log, status);
    reply.set_length(4);
    WriteReply(fd, reply, DefaultCodeTable());
    _exit(status);
}

void set_pgid(int, PeerRequest& request, PeerReply& reply)
{
    const std::int32_t pid = request.sword(4);
    const std::int32_t group = request.sword(8);
    const int result = setpgid(pid, group);
    StatusReplyAlways(reply, result);
    Verbose(msg::setpgid_log, result, pid, group);
}

template <auto call, const char* log>
void process_id(int, PeerRequest&, PeerReply& reply)
{
    const int result = call();
    StatusReplyAlways(reply, result);
    Verbose(log, result);
}

void wait_pid(int, PeerRequest& request, PeerReply& reply)
{
    const std::int32_t pid = request.sword(4);
    const std::int32_t options = request.sword(8);
    int status = 0;
    const int result = WaitForChild(pid, &status, options);
    StatusReplyAlways(reply, result);
    reply.set_length(16);
    reply.set_word(12, static_cast<std::uint32_t>(status));
    Verbose(msg::waitpid_log, result, pid, options);
}

void kill_process(int, PeerRequest& request, PeerReply& reply)
{
    const std::int32_t pid = request.sword(4);
    const std::int32_t signal = request.sword(8);
    const int result = kill(pid, signal);
    StatusReplyAlways(reply, result);
    Verbose(msg::kill_log, result, pid, signal);
}

void threaded(int, PeerRequest&, PeerReply& reply)
{
    StatusReplyAlways(reply, -1);
    Verbose(msg::threaded_log, -1);
}

constexpr OperationEntry kOperations[] = {
    {REQ_FORKNEXEC, fork_n_exec},
    {REQ_FORK, fork_peer},
    {REQ_EXECVP, exec_vp},
    {REQ_EXECVE, exec_ve},
    {REQ__EXIT, exit_peer},
    {REQ_SETPGID, set_pgid},
    {REQ_SETSID, process_id<setsid, msg::setsid_log>},
    {REQ_GETPGRP, process_id<getpgrp, msg::getpgrp_log>},
    {REQ_GETPID, process_id<getpid, msg::getpid_log>},
    {REQ_GETPPID, process_id<getppid, msg::getppid_log>},
    {REQ_WAITPID, wait_pid},
    {REQ_KILL, kill_process},
    {REQ_THREADED, threaded},
};

}  // namespace

OperationFamily ProcessOperations()
{
    return kOperations;
}
