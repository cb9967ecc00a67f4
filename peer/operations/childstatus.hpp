// The children of the serving process and the statuses of those that have
// ended, so that the client's waitpid finds a child's status whether the
// child ended before the request or after it.
//
// The SIGCHLD handler collects every ended child at once, so that none is
// left a zombie, and keeps its status in the entry made for the child when
// it was started. Entries are made, and the table grown, only with SIGCHLD
// blocked, so the handler never sees the table half changed and never needs
// memory of its own: it only fills places that wait for it. An entry lives
// until the client has waited for its child, as a zombie would; past
// kChildrenLimit such children, starting one more is refused with EAGAIN
// rather than forgetting a status.
#pragma once

#include <cstddef>
#include <sys/types.h>
#include <vector>

inline constexpr std::size_t kChildrenLimit = 4096;

// The table itself, apart from the process's children, so that its rules
// (pid used again, group selection, the bound) can be tried with any pids.
// Callers other than the handler hold SIGCHLD blocked around every call.
class ChildTable {
public:
    explicit ChildTable(std::size_t limit) : limit_(limit) {}

    // Room for one more child and for one child ended that nobody noted;
    // false (errno EAGAIN) at the limit, or when memory runs out.
    bool make_room();
    // A child started by this process in group; an ended entry of the same
    // pid, whose pid the system has given out again, is dropped.
    void started(pid_t pid, pid_t group);
    // From the handler: pid has ended with status.
    void ended(pid_t pid, int status);
    // The ended child that waitpid(selector) would collect, the oldest first
    // when several are selected; its entry is freed. 0 when none.
    // caller_group is the group that selector 0 means.
    pid_t take_ended(pid_t selector, pid_t caller_group, int& status);
    // pid was collected by a waitpid of the caller's own.
    void forget(pid_t pid);
    // None of these children is the caller's any more (a forked copy).
    void clear();
    // Entries of children not waited for, running or ended.
    std::size_t used() const;
    void set_limit(std::size_t limit) { limit_ = limit; }

private:
    struct Child {
        int state;
        pid_t pid;
        pid_t group;  // 0 when unknown
        int status;
        unsigned long age;  // when it ended; higher is later
    };
    Child* find(int state, pid_t pid);
    Child* free_entry();

    std::size_t limit_;
    std::vector<Child> entries_;
    unsigned long clock_ = 0;
};

// SIGCHLD handler while a connection is served.
void ReapChildren(int signal);

// fork() for a request, with the child noted in the parent: as the leader
// of its own process group when own_group, else in the caller's group. In
// the child nothing of the parent's children is remembered. The signal mask
// is as it was in both. -1 with errno EAGAIN when too many children wait to
// be waited for.
pid_t ForkRequestChild(bool own_group);

// Starts the program at path (no search along PATH) with argv and the
// process's environment, as the leader of a new process group, with
// SIGCHLD and SIGPIPE at their defaults and no signal blocked; the child is
// noted like a forked one. The process is not copied, so the cost does not
// grow with the peer. -1 with errno when the program could not be executed
// (nothing then runs) or too many children wait.
pid_t SpawnRequestChild(const char* path, char* const argv[]);

// waitpid(pid, status, options) for the client: a child that has already
// been collected answers with its status once, the oldest first when pid
// selects several; otherwise the system call decides.
pid_t WaitForChild(pid_t pid, int* status, int options);

// The limit of the process's own table, for tests of what happens at it.
void SetChildrenLimit(std::size_t limit);
