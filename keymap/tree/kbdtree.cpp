// kbdtree: a keymap database as a directory of the source files kbdtool
// compiles, for version control and review as text, and back.
#include "tree/messages.hpp"
#include "tree/tree.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-help"))) {
        std::fputs(treemsg::usage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // Every message, kbdtool's among them, is a diagnostic: one stream, in
    // the order they come.
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // A run's source is fed through a pipe; a command that stops reading
    // early ends the feeding with an error, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc != 4) {
        std::fputs(treemsg::usage, stdout);
        return 1;
    }
    if (!std::strcmp(argv[1], "export"))
        return export_tree(argv[2], argv[3]) ? 0 : 1;
    if (!std::strcmp(argv[1], "build"))
        return build_tree(argv[2], argv[3]) ? 0 : 1;
    std::fputs(treemsg::usage, stdout);
    return 1;
}
