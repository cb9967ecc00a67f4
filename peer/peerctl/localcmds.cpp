// The commands that work on this side: the local directory, a listing of
// it, and a shell.
#include "peerctl/localcmds.hpp"

#include "peerctl/messages.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace peerctl {
namespace {

[[noreturn]] void local_failure(const std::string& path)
{
    // errno must still hold the value from the call that failed, so this must run straight after
    // that call.
    throw Failure(msg::local_file(path, std::strerror(errno)));
}

// Runs argv here, on peerctl's own terminal and streams, and waits for it.
// A status other than 0 fails, named by what.
void run_here(const std::vector<std::string>& argv, const std::string& what)
{
    // Flushes buffered output so it appears before anything the child prints.
    std::fflush(stdout);
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& word : argv)
        pointers.push_back(const_cast<char*>(word.c_str()));
    pointers.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        local_failure(what);
    if (pid == 0) {
        // execvp searches PATH. If it returns, the exec failed, and the child exits with 127
        // through _exit, skipping the parent's stdio buffers and exit handlers.
        execvp(pointers[0], pointers.data());
        std::fprintf(stderr, "%s%s: %s\n", msg::prefix, pointers[0], std::strerror(errno));
        _exit(127);
    }
    // Interrupting the program typed at the terminal must not end peerctl.
    struct sigaction ignore {}, interrupt {}, quit {};
    ignore.sa_handler = SIG_IGN;
    // These are ignored only in peerctl and only after the fork, so the child keeps its default
    // actions. The saved actions are restored once the wait ends.
    sigaction(SIGINT, &ignore, &interrupt);
    sigaction(SIGQUIT, &ignore, &quit);
    int status = 0;
    // Retries when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    sigaction(SIGINT, &interrupt, nullptr);
    sigaction(SIGQUIT, &quit, nullptr);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw Failure(msg::local_status(what, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
}

}  // namespace

void lcd(Session&, Words args)
{
    const char* home = std::getenv("HOME");
    // With no operand this goes to HOME, or to "/" when HOME is unset.
    const std::string directory = !args.empty() ? args[0] : home != nullptr ? home : "/";
    if (chdir(directory.c_str()) != 0)
        local_failure(directory);
}

void lpwd(Session&, Words)
{
    std::vector<char> buffer(4096);
    // The buffer doubles on each ERANGE until the path fits.
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            local_failure(".");
        buffer.resize(buffer.size() * 2);
    }
    print(std::string(buffer.data()) + "\n");
}

void lmkdir(Session&, Words args)
{
    // The process umask reduces the 0777 mode.
    if (::mkdir(args[0].c_str(), 0777) != 0)
        local_failure(args[0]);
}

void lls(Session&, Words args)
{
    std::vector<std::string> argv{"ls"};
    argv.insert(argv.end(), args.begin(), args.end());
    run_here(argv, "ls");
}

void shell_escape(std::string_view command)
{
    const char* shell = std::getenv("SHELL");
    const std::string program = shell != nullptr && *shell != '\0' ? shell : "/bin/sh";
    // A blank command opens $SHELL interactively, or /bin/sh when SHELL is unset or empty. Any
    // other command runs through /bin/sh -c whatever SHELL is.
    if (command.find_first_not_of(" \t") == std::string_view::npos)
        run_here({program}, program);
    else
        run_here({"/bin/sh", "-c", std::string(command)}, "/bin/sh");
}

}  // namespace peerctl
