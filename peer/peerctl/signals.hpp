// SIGINT and SIGTERM while a command runs. The handler notes the signal
// and writes a byte into a pipe that the connection's waits watch, so the
// wait in progress ends (peerclient::Interrupted) and what the command made
// is cleaned up on the way out (get's partial copy). Outside a command the
// signals keep their usual effect, so that one typed at the prompt ends
// peerctl at once.
#pragma once

namespace peerctl {

class Interruptions {
public:
    // Makes the pipe; throws when it cannot.
    Interruptions();
    ~Interruptions();
    Interruptions(const Interruptions&) = delete;
    Interruptions& operator=(const Interruptions&) = delete;

    // The end the connection's waits watch.
    int fd() const;
    // The first signal caught; 0 for none.
    static int caught();
    // The signal's name, as "SIGINT".
    static const char* name(int signal);
    // Ends the process by the signal caught, as it would have ended without
    // the handler, so that a shell sees it; returns when none was caught.
    static void end_by_caught();
};

// Catches the signals for its lifetime, then puts back what was there.
class Armed {
public:
    Armed();
    ~Armed();
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

}  // namespace peerctl
