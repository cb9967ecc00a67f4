/*
 * Builds the ends a test attaches to langprobe: files, pipes fed or drained by threads, a raw
 * pseudo-terminal, a socket pair, and an input whose reads fail after the job. Source and Sink
 * each own one such end, hand the child's descriptor out through fd(), and start their threads
 * with start() once the child holds its copy. A sink that reads to end-of-file needs
 * close_writing_end() before result(), or the drainer waits on the test's own write side.
 * Sink::result then returns the bytes that arrived.
 */
#include "ends.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace lptest {

// Byte i holds i % 251, e.g. byte 300 holds 49, so bytes that are shifted, lost or duplicated show
// up as wrong values.
std::string patterned_job(std::size_t n)
{
    std::string job(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        job[i] = static_cast<char>(i % 251);
    return job;
}

Feeder::Feeder(int fd, std::string bytes)
    : thread_([fd, bytes = std::move(bytes)] {
          write_every(fd, bytes);  // a reader that went away ends it early
          // Closing the write end is what lets the reader see end-of-file.
          close(fd);
      })
{
}

Feeder::~Feeder()
{
    // Blocks until the whole job is written or the write fails because the reader is gone; SIGPIPE
    // is ignored by Child, so that failure cannot kill the test.
    thread_.join();
}

Drainer::Drainer(int fd, std::size_t want)
    : thread_([this, fd, want] {
          char buf[65536];
          while (got_.size() < want) {
              // Never asks for more than is still wanted, so no byte past want is taken; with npos
              // the thread reads until end-of-file or an error.
              const std::size_t room = std::min(sizeof buf, want - got_.size());
              const ssize_t n = read(fd, buf, room);
              if (n < 0 && errno == EINTR)
                  continue;
              if (n <= 0)
                  break;
              got_.append(buf, static_cast<std::size_t>(n));
          }
          // Closing after want bytes leaves a pipe with no reader, so langprobe's later writes to
          // it fail.
          close(fd);
      })
{
}

Drainer::~Drainer()
{
    if (thread_.joinable())
        thread_.join();
}

std::string Drainer::take()
{
    // Joining first guarantees the thread has finished writing got_.
    if (thread_.joinable())
        thread_.join();
    return got_;
}

namespace {

int open_slave(int master)
{
    // A failed posix_openpt arrives here as -1, with its errno still set.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
    const char* name = ptsname(master);
    if (name == nullptr)
        throw std::runtime_error("pseudo-terminal: no name");
    return open_or_throw(name, O_RDWR | O_NOCTTY).release();
}

}  // namespace

Terminal::Terminal()
    : master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)), slave(open_slave(master.get()))
{
    termios raw{};
    if (tcgetattr(slave.get(), &raw) != 0)
        throw std::runtime_error("pseudo-terminal: tcgetattr");
    // Raw mode makes the line discipline pass bytes unchanged, with no echo and no newline
    // translation, so the master reads exactly what langprobe wrote.
    cfmakeraw(&raw);
    if (tcsetattr(slave.get(), TCSANOW, &raw) != 0)
        throw std::runtime_error("pseudo-terminal: tcsetattr");
}

FailingInput::FailingInput(const std::string& job)
{
    const long page = sysconf(_SC_PAGESIZE);
    if (job.size() > static_cast<std::size_t>(page))
        throw std::runtime_error("FailingInput: the job must fit in a page");
    // Two pages are mapped over a memfd only one page long; the job ends exactly at the end of the
    // first page, e.g. with 4096-byte pages a 100-byte job sits at offsets 3996 to 4095 and
    // nothing backs the page after it.
    size_ = 2 * static_cast<std::size_t>(page);
    backing_ = memfd_create("job", MFD_CLOEXEC);
    if (backing_ < 0 || ftruncate(backing_, page) != 0)
        throw std::runtime_error("memfd");
    void* m = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, backing_, 0);
    if (m == MAP_FAILED)
        throw std::runtime_error("mmap");
    map_ = static_cast<char*>(m);
    char* start = map_ + page - job.size();
    job.copy(start, job.size());
    // The offset is the job's address in this process's memory, so a reader of this descriptor
    // gets the job first and then a read error at the unbacked page.
    fd_ = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd_ < 0 || lseek(fd_, static_cast<off_t>(reinterpret_cast<std::uintptr_t>(start)), SEEK_SET) < 0)
        throw std::runtime_error("/proc/self/mem");
}

FailingInput::~FailingInput()
{
    close(fd_);
    munmap(map_, size_);
    close(backing_);
}

Source::Source(In kind, const std::string& job, std::size_t skip)
    : kind_(kind), rest_(job.substr(skip))
{
    switch (kind) {
    case In::File:
        testkit::write_file(dir_.file("job"), job);
        file_.emplace(open_or_throw(dir_.file("job"), O_RDONLY).release());
        if (lseek(file_->get(), static_cast<off_t>(skip), SEEK_SET) < 0)
            throw std::runtime_error("lseek");
        break;
    case In::Pipe:
        pipe_.emplace();
        break;
    case In::Failing:
        failing_ = std::make_unique<FailingInput>(rest_);
        break;
    }
}

Source::~Source() = default;

int Source::fd() const
{
    switch (kind_) {
    case In::File: return file_->get();
    case In::Pipe: return pipe_->read_end;
    case In::Failing: return failing_->fd();
    }
    return -1;
}

void Source::start(bool keep_reading_end)
{
    if (kind_ != In::Pipe)
        return;
    // The write end moves to the Feeder, and the exchange leaves -1 behind so Pipe does not close
    // it again; unless keep_reading_end is set, the test's read end closes, leaving the child as
    // the only reader.
    feeder_.emplace(std::exchange(pipe_->write_end, -1), rest_);
    if (!keep_reading_end)
        pipe_->close_read();
}

Sink::Sink(Out kind, std::size_t taken, const std::string& prefix) : kind_(kind), taken_(taken)
{
    switch (kind) {
    case Out::File:
    case Out::AppendFile: {
        const int flags = kind == Out::File ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY | O_CREAT | O_APPEND;
        file_.emplace(open_or_throw(dir_.file("out"), flags).release());
        // For AppendFile the prefix comes first, so langprobe's output lands after it.
        write_or_throw(file_->get(), prefix);
        break;
    }
    case Out::Pipe:
    case Out::GonePipe:
        pipe_.emplace();
        break;
    case Out::Terminal:
        terminal_.emplace();
        break;
    case Out::Socket:
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socket_) != 0)
            throw std::runtime_error("socketpair");
        break;
    }
}

Sink::~Sink()
{
    // The drainer joins before the socket ends close; its end was already set to -1, so it is not
    // closed twice.
    drainer_.reset();
    for (const int fd : socket_)
        if (fd >= 0)
            close(fd);
}

int Sink::fd() const
{
    switch (kind_) {
    case Out::File:
    case Out::AppendFile: return file_->get();
    case Out::Pipe:
    case Out::GonePipe: return pipe_->write_end;
    case Out::Terminal: return terminal_->slave.get();
    case Out::Socket: return socket_[0];
    }
    return -1;
}

void Sink::start()
{
    switch (kind_) {
    case Out::File:
    case Out::AppendFile:
        return;
    case Out::Pipe:
    case Out::GonePipe:
        drainer_.emplace(std::exchange(pipe_->read_end, -1),
                         kind_ == Out::GonePipe ? taken_ : std::string::npos);
        return;
    case Out::Terminal:
        // The master sees no end while the slave is open: read just as many
        // bytes as are due.
        drainer_.emplace(terminal_->master.release(), taken_);
        return;
    case Out::Socket:
        drainer_.emplace(std::exchange(socket_[1], -1));
        return;
    }
}

// Drops the test's copies of the child's output end; until then a drainer reading to end-of-file
// never sees it, and result() waits.
void Sink::close_writing_end()
{
    if (pipe_)
        pipe_->close_write();
    if (terminal_ && terminal_->slave.get() >= 0)
        close(terminal_->slave.release());
    if (socket_[0] >= 0)
        close(std::exchange(socket_[0], -1));
}

std::string Sink::result()
{
    // File sinks are read back from disk; every other sink joins its drainer.
    if (file_)
        return testkit::read_file(dir_.file("out"));
    return drainer_->take();
}

}  // namespace lptest
