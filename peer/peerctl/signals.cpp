/*
 * Turns SIGINT and SIGTERM into a note rather than an exit. While an Armed exists, the handler
 * records the first signal and writes a byte to a non-blocking pipe, whose read end from
 * Interruptions::fd lets waits on the connection wake. Interruptions owns the pipe and must
 * outlive any Armed. end_by_caught, at the end of main, re-raises the noted signal with its
 * default action.
 */
#include "peerctl/signals.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace peerctl {
namespace {

// Only the first signal is kept; later ones leave it as it stands.
volatile std::sig_atomic_t g_caught = 0;
int g_pipe[2] = {-1, -1};
struct sigaction g_saved[2];
constexpr int kSignals[] = {SIGINT, SIGTERM};

extern "C" void note(int signal)
{
    // write may change errno under the interrupted code, so it is restored.
    const int saved = errno;
    if (g_caught == 0)
        g_caught = signal;
    const char byte = 1;
    // Non-blocking: a full pipe already says enough.
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

Interruptions::Interruptions()
{
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

Interruptions::~Interruptions()
{
    for (int& fd : g_pipe) {
        close(fd);
        fd = -1;
    }
}

int Interruptions::fd() const
{
    return g_pipe[0];
}

int Interruptions::caught()
{
    return g_caught;
}

const char* Interruptions::name(int signal)
{
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
}

void Interruptions::end_by_caught()
{
    const int signal = g_caught;
    if (signal == 0)
        return;
    // The default action is restored first, so the process ends killed by that signal rather than
    // by returning a status.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

Armed::Armed()
{
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    // Local reads and writes go on; the waits on the connection watch the
    // pipe.
    action.sa_flags = SA_RESTART;
    // g_saved keeps the previous actions so that ~Armed can put them back.
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &action, &g_saved[i]);
}

Armed::~Armed()
{
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &g_saved[i], nullptr);
}

}  // namespace peerctl
