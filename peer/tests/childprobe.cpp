// A program for the process requests' tests: it tells how it was started,
// then ends with a chosen status.
//
//   peer_childprobe <report> <status> [milliseconds]
//       writes <report> whole at once, then sleeps, then exits with <status>:
//         pid <n>
//         pgid <n>
//         fds <each open descriptor>
//         sigpipe default|ignored|caught
//         sigchld default|ignored|caught
//         blocked <each blocked signal>
//         environ <number of environment strings>
//         argv <each argument>
//   peer_childprobe -wrap program args...
//       runs program with SIGPIPE ignored and SIGUSR1 and SIGCHLD blocked,
//       the state a program started by the peer must not inherit (and a
//       blocked SIGCHLD must not keep the peer from collecting children).
#include "testkit/numbers.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

std::string descriptors()
{
    std::string list;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return " ?";
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || testkit::decimal(entry->d_name) == dirfd(dir))
            continue;
        list += std::string(" ") + entry->d_name;
    }
    closedir(dir);
    return list;
}

const char* disposition(int signal)
{
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    if (action.sa_handler == SIG_DFL)
        return "default";
    return action.sa_handler == SIG_IGN ? "ignored" : "caught";
}

std::string blocked()
{
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    std::string list;
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&mask, signal) == 1)
            list += " " + std::to_string(signal);
    return list;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc >= 3 && std::string(argv[1]) == "-wrap") {
        signal(SIGPIPE, SIG_IGN);
        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, SIGUSR1);
        sigaddset(&mask, SIGCHLD);
        sigprocmask(SIG_BLOCK, &mask, nullptr);
        execv(argv[2], argv + 2);
        return 127;
    }
    if (argc < 3)
        return 2;
    const std::optional<long> status = testkit::decimal(argv[2], 0, 255);
    const std::optional<long> pause = argc > 3 ? testkit::decimal(argv[3], 0, 60000) : 0;
    if (!status || !pause)
        return 2;
    // Before the report is opened, so that it is not among them.
    const std::string fds = descriptors();
    std::string text = "pid " + std::to_string(getpid()) + "\npgid " + std::to_string(getpgrp()) + "\nfds" +
                       fds + "\nsigpipe " + disposition(SIGPIPE) + "\nsigchld " + disposition(SIGCHLD) +
                       "\nblocked" + blocked() + "\n";
    int count = 0;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        ++count;
    text += "environ " + std::to_string(count) + "\nargv";
    for (int i = 0; i < argc; ++i)
        text += std::string(" ") + argv[i];
    text += "\n";

    const std::string partial = std::string(argv[1]) + ".partial";
    if (FILE* out = std::fopen(partial.c_str(), "w")) {
        std::fputs(text.c_str(), out);
        std::fclose(out);
        std::rename(partial.c_str(), argv[1]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(*pause));
    return static_cast<int>(*status);
}
