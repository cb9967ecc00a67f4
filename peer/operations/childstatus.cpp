#include "operations/childstatus.hpp"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum : int { kFree, kRunning, kEnded };

// Every field is written by the handler or with SIGCHLD blocked, never both
// at once; volatile sig_atomic_t is what a handler may share with the rest.
struct Child {
    volatile std::sig_atomic_t state;
    volatile std::sig_atomic_t pid;
    volatile std::sig_atomic_t group;
    volatile std::sig_atomic_t status;
    volatile std::sig_atomic_t age;  // when it was noted; higher is later
};

constexpr int kChildren = 128;
Child children[kChildren];
volatile std::sig_atomic_t clock_ticks = 0;

int tick()
{
    clock_ticks = clock_ticks + 1;
    return clock_ticks;
}

// A slot for a new entry: a free one, else the oldest ended child, else the
// oldest running one.
Child& slot_for_new()
{
    Child* best = nullptr;
    for (Child& child : children) {
        if (child.state == kFree)
            return child;
        if (best == nullptr || (child.state == kEnded && best->state == kRunning) ||
            (child.state == best->state && child.age < best->age))
            best = &child;
    }
    return *best;
}

Child* running(pid_t pid)
{
    for (Child& child : children)
        if (child.state == kRunning && child.pid == pid)
            return &child;
    return nullptr;
}

void note_ended(pid_t pid, int status)
{
    Child* child = running(pid);
    if (child == nullptr) {
        child = &slot_for_new();
        child->pid = pid;
        child->group = getpgrp();  // where a child we did not start was born
    }
    child->status = status;
    child->age = tick();
    child->state = kEnded;
}

bool selects(pid_t pid, const Child& child)
{
    if (pid > 0)
        return child.pid == pid;
    if (pid == -1)
        return true;
    return child.group == (pid == 0 ? getpgrp() : -pid);
}

// Holds SIGCHLD off for its lifetime.
class ChildSignalBlocked {
public:
    ChildSignalBlocked()
    {
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        sigprocmask(SIG_BLOCK, &chld, &before_);
    }
    ~ChildSignalBlocked()
    {
        const int saved = errno;
        sigprocmask(SIG_SETMASK, &before_, nullptr);
        errno = saved;
    }
    ChildSignalBlocked(const ChildSignalBlocked&) = delete;
    ChildSignalBlocked& operator=(const ChildSignalBlocked&) = delete;

private:
    sigset_t before_;
};

}  // namespace

void ReapChildren(int)
{
    // Signals of children that end together arrive as one, so everything
    // that has ended is collected.
    const int saved = errno;
    int status = 0;
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;)
        note_ended(pid, status);
    errno = saved;
}

pid_t ForkRequestChild(bool own_group)
{
    const ChildSignalBlocked blocked;
    const pid_t pid = fork();
    if (pid == 0) {
        for (Child& child : children)
            child.state = kFree;
        if (own_group)
            setpgid(0, 0);
    }
    if (pid > 0) {
        // Both sides set the group, so that it is in place when either
        // returns, whichever runs first.
        if (own_group)
            setpgid(pid, pid);
        Child& child = slot_for_new();
        child.pid = pid;
        child.group = own_group ? pid : getpgrp();
        child.age = tick();
        child.state = kRunning;
    }
    return pid;
}

pid_t WaitForChild(pid_t pid, int* status, int options)
{
    const ChildSignalBlocked blocked;
    Child* oldest = nullptr;
    for (Child& child : children)
        if (child.state == kEnded && selects(pid, child) && (oldest == nullptr || child.age < oldest->age))
            oldest = &child;
    if (oldest != nullptr) {
        *status = oldest->status;
        oldest->state = kFree;
        return oldest->pid;
    }
    const pid_t collected = waitpid(pid, status, options);
    if (collected > 0 && (WIFEXITED(*status) || WIFSIGNALED(*status))) {
        if (Child* child = running(collected))
            child->state = kFree;
    }
    return collected;
}
