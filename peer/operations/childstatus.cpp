#include "operations/childstatus.hpp"

#include "protocol/childsignals.hpp"

#include <cerrno>
#include <csignal>
#include <new>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

enum : int { kFree, kRunning, kEnded };

// The table of this process. The handler reaches it only while SIGCHLD is
// unblocked, and everything else changes it only while SIGCHLD is blocked,
// so the two never meet half way. Never destroyed: a child may end while
// the process exits.
ChildTable& children = *new ChildTable(kChildrenLimit);  // NOLINT(cppcoreguidelines-owning-memory)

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

ChildTable::Child* ChildTable::find(int state, pid_t pid)
{
    for (Child& child : entries_)
        if (child.state == state && child.pid == pid)
            return &child;
    return nullptr;
}

ChildTable::Child* ChildTable::free_entry()
{
    for (Child& child : entries_)
        if (child.state == kFree)
            return &child;
    return nullptr;
}

std::size_t ChildTable::used() const
{
    std::size_t count = 0;
    for (const Child& child : entries_)
        count += child.state != kFree ? 1 : 0;
    return count;
}

bool ChildTable::make_room()
{
    const std::size_t in_use = used();
    if (in_use >= limit_) {
        errno = EAGAIN;
        return false;
    }
    // Two free: the new child's, and one for a child that ends without
    // having been noted, which the handler can then still keep.
    if (entries_.size() - in_use >= 2)
        return true;
    try {
        entries_.resize(entries_.size() < 32 ? 32 : entries_.size() * 2, Child{kFree, 0, 0, 0, 0});
    }
    catch (const std::bad_alloc&) {
        errno = EAGAIN;
        return false;
    }
    return true;
}

void ChildTable::started(pid_t pid, pid_t group)
{
    // The system gives a pid out again only once the old child has been
    // collected; a status still kept for it belongs to nobody who can ask.
    if (Child* old = find(kEnded, pid))
        old->state = kFree;
    if (Child* child = free_entry())
        *child = Child{kRunning, pid, group, 0, 0};
}

void ChildTable::ended(pid_t pid, int status)
{
    Child* child = find(kRunning, pid);
    if (child == nullptr) {
        // Not started through the table: its group is not known.
        child = free_entry();
        if (child == nullptr)
            return;
        child->pid = pid;
        child->group = 0;
    }
    child->status = status;
    child->age = ++clock_;
    child->state = kEnded;
}

pid_t ChildTable::take_ended(pid_t selector, pid_t caller_group, int& status)
{
    const auto selects = [&](const Child& child) {
        if (selector > 0)
            return child.pid == selector;
        if (selector == -1)
            return true;
        const pid_t group = selector == 0 ? caller_group : -selector;
        return child.group != 0 && child.group == group;
    };
    Child* oldest = nullptr;
    for (Child& child : entries_)
        if (child.state == kEnded && selects(child) && (oldest == nullptr || child.age < oldest->age))
            oldest = &child;
    if (oldest == nullptr)
        return 0;
    status = oldest->status;
    oldest->state = kFree;
    return oldest->pid;
}

void ChildTable::forget(pid_t pid)
{
    if (Child* child = find(kRunning, pid))
        child->state = kFree;
}

void ChildTable::clear()
{
    for (Child& child : entries_)
        child.state = kFree;
}

void ReapChildren(int)
{
    // Signals of children that end together arrive as one, so everything
    // that has ended is collected.
    const int saved = errno;
    int status = 0;
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;)
        children.ended(pid, status);
    errno = saved;
}

pid_t ForkRequestChild(bool own_group)
{
    const ChildSignalBlocked blocked;
    if (!children.make_room())
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        children.clear();
        if (own_group)
            setpgid(0, 0);
    }
    if (pid > 0) {
        // Both sides set the group, so that it is in place when either
        // returns, whichever runs first.
        if (own_group)
            setpgid(pid, pid);
        children.started(pid, own_group ? pid : getpgrp());
    }
    return pid;
}

pid_t SpawnRequestChild(const char* path, char* const argv[])
{
    // Every signal held off while the child borrows this process's memory:
    // no handler may run in it. It opens the mask only once SIGCHLD, the
    // one signal a serving process handles, is back at its default.
    sigset_t all;
    sigfillset(&all);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &all, &before);
    if (!children.make_room()) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        errno = EAGAIN;
        return -1;
    }
    // Written by the child, in this process's memory, when its exec fails.
    volatile int failure = 0;
    // vfork: the process is not copied, so a start costs the same whatever
    // the size of the peer; this process waits until the child has
    // executed its program or ended.
    // The child makes only system calls, on its own stack frame, and
    // writes nothing of the parent's but failure: what Linux's vfork
    // allows, and what a posix_spawn does in its place.
    // NOLINTBEGIN(clang-analyzer-unix.Vfork,clang-analyzer-security.insecureAPI.vfork)
    const pid_t pid = vfork();
    if (pid == 0) {
        setpgid(0, 0);
        RestoreChildSignals();
        execve(path, argv, environ);
        failure = errno;
        _exit(127);
    }
    // NOLINTEND(clang-analyzer-unix.Vfork,clang-analyzer-security.insecureAPI.vfork)
    const int error = pid < 0 ? errno : failure;
    if (pid > 0 && error != 0)
        waitpid(pid, nullptr, 0);  // nothing ran; the handler must not see it
    else if (pid > 0)
        children.started(pid, pid);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

pid_t WaitForChild(pid_t pid, int* status, int options)
{
    const ChildSignalBlocked blocked;
    if (const pid_t ended = children.take_ended(pid, pid == 0 ? getpgrp() : 0, *status))
        return ended;
    const pid_t collected = waitpid(pid, status, options);
    if (collected > 0 && (WIFEXITED(*status) || WIFSIGNALED(*status)))
        children.forget(collected);
    return collected;
}

void SetChildrenLimit(std::size_t limit)
{
    const ChildSignalBlocked blocked;
    children.set_limit(limit);
}
