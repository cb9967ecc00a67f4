#include "protocol/outbox.hpp"

#include "protocol/transfer.hpp"
#include "protocol/wire.hpp"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

bool Outbox::hold(std::span<const std::uint8_t> reply)
{
    const std::size_t room = bytes_.size() - used_;
    if (reply.size() > room || (used_ == 0 && reply.size() > bytes_.size() / 2))
        return false;
    std::copy(reply.begin(), reply.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ += reply.size();
    return true;
}

bool Outbox::send(int fd, std::span<const std::uint8_t> reply)
{
    if (used_ > 0 && !reply.empty() && hold(reply))
        reply = {};
    const std::span<const std::uint8_t> kept = std::span(bytes_).first(used_);
    used_ = 0;
    return local_writex(fd, kept) == static_cast<int>(kept.size()) &&
           local_writex(fd, reply) == static_cast<int>(reply.size());
}

namespace {

// Reading or writing these answers without anyone else's help.
bool quick_descriptor(int fd)
{
    struct stat s {};
    return fstat(fd, &s) == 0 && (S_ISREG(s.st_mode) || S_ISDIR(s.st_mode) || S_ISBLK(s.st_mode));
}

// Opening a FIFO waits for its other end, a device for the device.
bool quick_path(const char* path)
{
    struct stat s {};
    return stat(path, &s) != 0 || S_ISREG(s.st_mode) || S_ISDIR(s.st_mode);
}

// The requests that only ask the host's file system and tables. A code not
// listed (forks, execs, exits, waits, signals, name service, the second
// stream) has the kept replies written first.
constexpr std::uint8_t kQuick[] = {
    REQ_LSEEK,      REQ_OPENDIR,   REQ_READDIR,  REQ_REWINDDIR, REQ_CLOSEDIR,  REQ_GETENV,   REQ_GETTIMEOFDAY,
    REQ_GETUID,     REQ_GETGID,    REQ_GETEUID,  REQ_GETEGID,   REQ_ACCESS,    REQ_STAT,     REQ_LINK,
    REQ_UNLINK,     REQ_MKDIR,     REQ_RMDIR,    REQ_CHMOD,     REQ_GETCWD,    REQ_CHDIR,    REQ_GETLOGIN,
    REQ_GETHOSTNAME, REQ_SYMLINK,  REQ_LSTAT,    REQ_READLINK,  REQ_FSTAT,     REQ_SETENV,   REQ_SETPGID,
    REQ_SETSID,     REQ_GETPGRP,   REQ_GETPID,   REQ_GETPPID,   REQ_FCHMOD,    REQ_FSYNC,    REQ_STATVFS,
    REQ_TRUNCATE,   REQ_FTRUNCATE, REQ_SETUID,   REQ_SETGID,    REQ_THREADED,  REQ_GETPWUID, REQ_GETPWNAM,
    REQ_RENAME,
};

}  // namespace

bool AnswerBefore(int connection, const PeerRequest& request, const CodeTable& table)
{
    const std::uint8_t code = request.code();
    // An unknown code ends the process.
    if (code >= table.size() || table[code].operation == nullptr)
        return true;
    switch (code) {
    case REQ_READ:
    case REQ_WRITE:
        return !quick_descriptor(request.sword(4));
    case REQ_OPEN:
        return !quick_path(request.string_at(12));
    case REQ_CLOSE:
        return request.sword(4) == connection;
    case REQ_DUP2:
        return request.sword(8) == connection;
    default:
        return std::find(std::begin(kQuick), std::end(kQuick), code) == std::end(kQuick);
    }
}
