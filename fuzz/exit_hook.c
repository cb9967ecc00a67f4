/* The request loop ends the process when a connection ends or fails. While
 * the fuzzer runs it, exit jumps back to the harness instead; everywhere
 * else it is the C library's exit. Written in C so that it can stand in for
 * the library's declaration. */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): asks glibc for dlsym's RTLD_NEXT */
#include <dlfcn.h>
#include <pthread.h>
#include <setjmp.h>
#include <stdlib.h>
#include <unistd.h>

jmp_buf* fuzz_exit_jump = NULL;
pthread_t fuzz_exit_thread;
int fuzz_exit_status = -1;

void exit(int status)
{
    if (fuzz_exit_jump != NULL && pthread_equal(pthread_self(), fuzz_exit_thread)) {
        jmp_buf* jump = fuzz_exit_jump;
        fuzz_exit_jump = NULL;
        fuzz_exit_status = status;
        longjmp(*jump, 1);
    }
    void (*real_exit)(int) = (void (*)(int))dlsym(RTLD_NEXT, "exit");
    if (real_exit != NULL)
        real_exit(status);
    _exit(status);
}
