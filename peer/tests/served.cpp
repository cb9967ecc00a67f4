/*
 * Forks a child that runs ServicePeer on one end of a socket pair, or on an accepted loopback TCP
 * connection, with its standard error sent into an anonymous memory file. The parent keeps the
 * other end, which connect hands out once. wait then reaps the child through wait_for_exit and
 * reads the memory file back from its start, returning the log both raw and with its elapsed-time
 * prefixes removed. The destructor kills and reaps a child that wait has not already collected.
 * table_with builds the code tables these peers serve.
 */
#include "served.hpp"

#include "protocol/diagnostics.hpp"
#include "protocol/service.hpp"
#include "testkit/net.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace peertest {
namespace {

// A listening loopback TCP socket on a port the system chooses.
int listen_loopback(std::uint16_t& port)
{
    // Fills port with the number the system picked; a negative descriptor means no listener could
    // be made.
    const int fd = testkit::listen_loopback(port);
    if (fd < 0)
        throw std::runtime_error("loopback listener");
    return fd;
}

}  // namespace

// pread from an explicit offset reads the file whatever the shared file offset is; the child's
// writes through its copy leave that offset at the end. A zero or failing read ends the loop and
// returns what was gathered.
std::string contents(int fd)
{
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

// Drops the seconds that verbose mode puts before each request's line (one
// for each request that logged nothing before it). A number followed by
// " = " is the line's own result ("0 = fsync(4)") and stays.
std::string without_elapsed(const std::string& text)
{
    std::string kept;
    // Each pass handles one line. It first skips every run of number characters followed by a
    // single space, so "1.2e-05 3.4e-05 12.5 Request: 0 = close(4)" skips three numbers and stops
    // at 'R'.
    for (std::size_t at = 0; at < text.size();) {
        for (;;) {
            const std::size_t end = text.find_first_not_of("0123456789.e+-", at);
            // It stops when no number starts here, when the number runs to the end of the text,
            // when no space follows it, or when " = " follows it. That last case keeps the "0" of
            // "0 = fsync(4)" and the "-1" of "-1 = setuid(0)".
            if (end == at || end == std::string::npos || text[end] != ' ' || text.compare(end, 3, " = ") == 0)
                break;
            at = end + 1;
        }
        // A last line without a newline is kept up to the end of the text. For "0.25 " the skip
        // reaches the end, and next equals at, so nothing is appended.
        const std::size_t next = std::min(text.find('\n', at), text.size() - 1) + 1;
        kept.append(text, at, next - at);
        at = next;
    }
    return kept;
}

bool has_line(const std::string& log, const std::string& line)
{
    // line carries its newline, so a match must begin the log or follow a newline to count as a
    // whole line.
    return log.starts_with(line) || log.find("\n" + line) != std::string::npos;
}

ServedPeer::ServedPeer(const CodeTable& table, bool verbose_mode, Transport transport)
{
    // A file rather than a pipe: a chatty child can never block on it.
    err_fd_ = memfd_create("peer-stderr", MFD_CLOEXEC);
    if (err_fd_ < 0)
        throw std::runtime_error("memfd_create");
    std::uint16_t port = 0;
    // pair[0] becomes the client end and pair[1] the end the child serves.
    if (transport == Transport::socket_pair) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw std::runtime_error("socketpair");
        client_fd_ = pair[0];
        server_fd_ = pair[1];
    } else {
        server_fd_ = listen_loopback(port);  // the connection takes its number
    }
    // Flushing before fork keeps the child's std::exit from writing out a second copy of output
    // the parent had buffered.
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork");
    if (pid_ == 0) {
        alarm(20);  // nothing a test does takes this long
        // The child drops its copy of the client end; otherwise the socket would stay open after
        // the parent closes its end, and the child would never read end of file.
        if (client_fd_ >= 0)
            ::close(client_fd_);
        if (transport == Transport::loopback_tcp) {
            const int connection = accept(server_fd_, nullptr, nullptr);
            // 100 marks a child that never reached the service loop, apart from kReturned.
            if (connection < 0 || dup2(connection, server_fd_) < 0)
                std::exit(kReturned + 1);
            ::close(connection);
        }
        // Descriptor 2 gets the memory file, so everything the loop logs can be read back in wait.
        dup2(err_fd_, 2);
        verbose = verbose_mode ? 1 : 0;
        ServicePeer(server_fd_, table);
        std::exit(kReturned);
    }
    // The child accepts on the listener it inherited, and the parent dials only after the fork.
    // The parent then closes its copy of the server end, but server_fd_ keeps the number for
    // server_fd().
    if (transport == Transport::loopback_tcp)
        client_fd_ = peerclient::dial_loopback(port);
    ::close(server_fd_);
}

ServedPeer::~ServedPeer()
{
    // pid_ is still positive only when wait has not run; killing and then reaping leaves no zombie
    // behind.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (client_fd_ >= 0)
        ::close(client_fd_);
    ::close(err_fd_);
}

// Ownership passes to the Connection; client_fd_ is reset so the destructor does not close the
// descriptor a second time.
peerclient::Connection ServedPeer::connect(peerclient::ByteOrder order)
{
    const int fd = client_fd_;
    client_fd_ = -1;
    return peerclient::Connection(fd, order);
}

// Polls every 2 ms without blocking. Past the deadline it kills kill_on_timeout and then blocks to
// reap pid. status stays -1 when the child ends by a signal, such as the SIGKILL sent on timeout.
Ending wait_for_exit(pid_t pid, std::chrono::milliseconds limit, pid_t kill_on_timeout)
{
    Ending ending;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ending.timed_out = true;
            kill(kill_on_timeout, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status))
        ending.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        ending.signal = WTERMSIG(status);
    return ending;
}

Ending ServedPeer::wait(std::chrono::milliseconds limit)
{
    // Clearing pid_ keeps the destructor from signalling a process that has already been reaped.
    Ending ending = wait_for_exit(pid_, limit, pid_);
    pid_ = -1;
    ending.raw_err = contents(err_fd_);
    ending.err = without_elapsed(ending.raw_err);
    return ending;
}

// The connection operations come first, then the given families in order. A clash reported by
// BuildCodeTable (no table) is thrown as logic_error.
CodeTable table_with(std::initializer_list<OperationFamily> families)
{
    std::vector<OperationFamily> all{ConnectionOperations()};
    all.insert(all.end(), families);
    const std::optional<CodeTable> table = BuildCodeTable(all);
    if (!table)
        throw std::logic_error("test operations clash");
    return *table;
}

}  // namespace peertest
