/*
 * Sends the demo's environment and process requests through call, so each reply must answer its
 * own request code, and prints what comes back. show_environment makes one REQ_GETENV. run_program
 * makes a REQ_FORKNEXEC and, only when that started a process, a REQ_WAITPID for its process id,
 * then decodes the status word with the host's wait macros.
 */
#include "demohost.hpp"

#include <cstdio>
#include <sys/wait.h>

namespace peerclient {

void show_environment(Connection& peer, const std::string& prefix)
{
    const EnvReply env = peer.call(req::header_only(peer.order(), REQ_GETENV)).getenv();
    std::printf("democlient: the host's environment holds %zu strings in %d bytes\n", env.strings.size(),
                env.size);
    for (const std::string& entry : env.strings)
        if (entry.starts_with(prefix))
            std::printf("democlient:   %s\n", entry.c_str());
}

bool run_program(Connection& peer, const std::vector<std::string>& argv)
{
    const Status started = peer.call(req::forknexec(peer.order(), argv.at(0), argv)).status();
    if (started.result < 0) {
        std::printf("democlient: could not start %s: wire error %d\n", argv[0].c_str(), started.errnum);
        return false;
    }
    std::printf("democlient: started %s on the host as process %d\n", argv[0].c_str(), started.result);
    const WaitReply waited = peer.call(req::waitpid(peer.order(), started.result, 0)).waitpid();
    // A waitpid answer naming any other process, -1 included, counts as failure, and its errnum is
    // printed.
    if (waited.result != started.result) {
        std::printf("democlient: waitpid failed: wire error %d\n", waited.errnum);
        return false;
    }
    if (WIFEXITED(waited.status))
        std::printf("democlient: process %d exited with status %d\n", waited.result, WEXITSTATUS(waited.status));
    else
        std::printf("democlient: process %d ended by signal %d\n", waited.result, WTERMSIG(waited.status));
    return true;
}

}  // namespace peerclient
