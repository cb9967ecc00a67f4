#include "launcher/activation.hpp"

#include "launcher/cmdline.hpp"
#include "launcher/launchmessages.hpp"
#include "launcher/watch.hpp"
#include "protocol/diagnostics.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace {

[[noreturn]] void refuse(const char* message)
{
    Error("%s", message);
    std::exit(1);
}

// The end of the process that watched the connection is that of the
// process that served it, signal included.
[[noreturn]] void end_as(const WatchedEnd& end)
{
    if (end.how == ConnectionEnd::limit)
        std::exit(1);
    if (WIFSIGNALED(end.status)) {
        std::signal(WTERMSIG(end.status), SIG_DFL);
        std::raise(WTERMSIG(end.status));
    }
    std::exit(WIFEXITED(end.status) ? WEXITSTATUS(end.status) : 1);
}

std::unique_ptr<PeerConnection> connection_record(int fd, const sockaddr_storage& address)
{
    auto record = std::make_unique<PeerConnection>();
    record->socket = fd;
    if (address.ss_family == AF_INET)
        std::memcpy(&record->peer_address, &address, sizeof record->peer_address);
    return record;
}

bool same_file(int a, int b)
{
    struct stat first {}, second {};
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

std::optional<int> ActivatedListener()
{
    // libsystemd is loaded only when systemd passed sockets: linked in, its
    // eight libraries make every fork a daemon does for a connection cost a
    // tenth more.
    if (std::getenv("LISTEN_PID") == nullptr)
        return std::nullopt;
    void* systemd = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    const auto listen_fds = systemd ? reinterpret_cast<decltype(&sd_listen_fds)>(dlsym(systemd, "sd_listen_fds")) : nullptr;
    const auto is_socket_inet =
        systemd ? reinterpret_cast<decltype(&sd_is_socket_inet)>(dlsym(systemd, "sd_is_socket_inet")) : nullptr;
    if (listen_fds == nullptr || is_socket_inet == nullptr) {
        Error(msg::activation_failed, dlerror());
        std::exit(1);
    }
    const int count = listen_fds(1);
    if (count == 0)
        return std::nullopt;
    if (count < 0) {
        Error(msg::activation_failed, std::strerror(-count));
        std::exit(1);
    }
    if (count != 1) {
        Error(msg::activation_count, count);
        std::exit(1);
    }
    const int fd = SD_LISTEN_FDS_START;
    if (is_socket_inet(fd, AF_UNSPEC, SOCK_STREAM, 1, 0) <= 0)
        refuse(msg::activation_kind);
    // Programs the clients' requests execute must not hold it.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

void ServeStandardInput()
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int protocol = 0;
    socklen_t protocol_length = sizeof protocol;
    if (getsockopt(0, SOL_SOCKET, SO_PROTOCOL, &protocol, &protocol_length) != 0 || protocol != IPPROTO_TCP ||
        getpeername(0, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        (address.ss_family != AF_INET && address.ss_family != AF_INET6))
        refuse(msg::not_a_socket);
    // The connection moves off the standard descriptors, which the programs
    // a client runs inherit and a client may write to; they read and write
    // nothing. Standard error stays the log, unless inetd made it the
    // connection too.
    const int fd = fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        std::perror(msg::watch_failed);
        std::exit(1);
    }
    const bool log_is_connection = same_file(2, fd);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        if (log_is_connection)
            dup2(null, 2);
        if (null > 2)
            close(null);
    }
    std::optional<Watched> watched = StartWatched(connection_record(fd, address), DescribeAddress(address), {});
    if (!watched)
        std::exit(1);
    end_as(WatchToTheEnd(*watched, openingSeconds));
}

void ServeActivatedDaemon(int listener)
{
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (fd < 0 && (errno == EINTR || errno == ECONNABORTED))
            continue;
        if (fd < 0) {
            Error(msg::accept_failed, prog.c_str(), msg::any_host);
            std::exit(0);
        }
        auto record = connection_record(fd, address);
        record->listener = listener;
        std::optional<Watched> watched = StartWatched(std::move(record), DescribeAddress(address), {});
        if (!watched)
            continue;
        const WatchedEnd end = WatchToTheEnd(*watched, 0);
        if (!end.unopened)
            end_as(end);
    }
}
