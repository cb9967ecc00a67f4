// The children of the serving process and the statuses of those that have
// ended, so that the client's waitpid finds a child's status whether the
// child ended before the request or after it.
//
// The SIGCHLD handler collects every ended child at once, so that none is
// left a zombie, and keeps its status in a fixed table in static storage.
// The rest of the process touches the table only with SIGCHLD blocked, so
// the handler never sees it half changed and the handler itself uses only
// waitpid and getpgrp. The table holds a bounded number of children: when
// it is full, the status that ended longest ago is dropped first.
#pragma once

#include <sys/types.h>

// SIGCHLD handler while a connection is served.
void ReapChildren(int signal);

// fork() for a request, with the child noted in the parent: as the leader
// of its own process group when own_group, else in the caller's group. In
// the child nothing of the parent's children is remembered. The signal mask
// is as it was in both.
pid_t ForkRequestChild(bool own_group);

// waitpid(pid, status, options) for the client: a child that has already
// been collected answers with its status once, the oldest first when pid
// selects several; otherwise the system call decides.
pid_t WaitForChild(pid_t pid, int* status, int options);
