// The ends a job passes between in the copying tests: files, pipes fed and
// drained by threads of their own, a pseudo-terminal, a socket, and input
// that fails after its good bytes. Every stream end is bounded in time by
// its other end closing.
#pragma once

#include "child.hpp"

#include "testkit/files.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace lptest {

// n bytes in a pattern whose period is no power of two, so a piece lost,
// doubled or moved by a block shows.
std::string patterned_job(std::size_t n);

// Writes the bytes to fd from a thread, then closes fd (which it owns). A
// reader that goes away only ends the writing early.
class Feeder {
public:
    Feeder(int fd, std::string bytes);
    ~Feeder();
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

private:
    std::thread thread_;
};

// Reads fd (which it owns) from a thread until its end, an error (a
// terminal's master reports EIO once the other side is closed) or `want`
// bytes, then closes it; take() waits for that and returns what came.
class Drainer {
public:
    explicit Drainer(int fd, std::size_t want = std::string::npos);
    ~Drainer();
    Drainer(const Drainer&) = delete;
    Drainer& operator=(const Drainer&) = delete;
    std::string take();

private:
    std::string got_;
    std::thread thread_;
};

// A pseudo-terminal in raw mode, so that bytes written to the slave come
// out of the master unchanged.
struct Terminal {
    Fd master;
    Fd slave;
    Terminal();
};

// Input that reads well up to a point and then fails: our own memory, read
// through /proc/self/mem, where the job ends just before a page that lies
// beyond the end of its backing file. The job must fit in a page.
class FailingInput {
public:
    explicit FailingInput(const std::string& job);
    ~FailingInput();
    FailingInput(const FailingInput&) = delete;
    FailingInput& operator=(const FailingInput&) = delete;
    int fd() const { return fd_; }

private:
    int backing_ = -1;
    int fd_ = -1;
    char* map_ = nullptr;
    std::size_t size_ = 0;
};

enum class In {
    File,
    Pipe,
    Failing,  // the job, then a read error
};

enum class Out {
    File,
    AppendFile,  // opened with O_APPEND
    Pipe,
    Terminal,
    Socket,
    GonePipe,  // the reader takes `taken` bytes and goes away
};

// Where a job comes from. skip: the bytes a scan already took (a file is
// positioned after them, a pipe is fed only what follows them).
class Source {
public:
    Source(In kind, const std::string& job, std::size_t skip = 0);
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    int fd() const;
    // Starts feeding a pipe. keep_reading_end: the test reads it itself;
    // otherwise a child has its copy and ours goes.
    void start(bool keep_reading_end);

private:
    In kind_;
    std::string rest_;
    testkit::TempDir dir_;
    std::optional<Fd> file_;
    std::optional<Pipe> pipe_;
    std::unique_ptr<FailingInput> failing_;
    std::optional<Feeder> feeder_;
};

// Where a copy goes. taken: the bytes a terminal is to pass, or a reader
// that goes away takes first. prefix: what a scan already wrote to a file.
class Sink {
public:
    explicit Sink(Out kind, std::size_t taken = 0, const std::string& prefix = "");
    ~Sink();
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    int fd() const;
    // Starts draining a stream.
    void start();
    // Once the writer has its copy, or is done: ours goes.
    void close_writing_end();
    // Once the writer is done: everything that arrived.
    std::string result();

private:
    Out kind_;
    std::size_t taken_;
    testkit::TempDir dir_;
    std::optional<Fd> file_;
    std::optional<Pipe> pipe_;
    std::optional<Terminal> terminal_;
    int socket_[2] = {-1, -1};
    std::optional<Drainer> drainer_;
};

}  // namespace lptest
