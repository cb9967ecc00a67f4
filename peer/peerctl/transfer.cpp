// get and put: a host file copied out with the reads pipelined, and a
// local file copied in with one write in flight.
#include "peerctl/commands.hpp"

#include "peerctl/messages.hpp"
#include "pipeline.hpp"
#include "protocol/errnomap.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace peerctl {
namespace {

using namespace peerclient;

constexpr const char kTouch[] = "/usr/bin/touch";
constexpr auto kReadOnly = static_cast<std::int32_t>(kWireReadOnly);

[[noreturn]] void local_failure(const std::string& path)
{
    throw Failure(msg::local_file(path, std::strerror(errno)));
}

std::string base_name(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where get writes: standard output, or a new file beside the target that
// takes the target's name only once the whole copy is in it, so a failed
// copy leaves an existing file as it was.
class LocalOut {
public:
    LocalOut(const std::string& local, const std::string& remote)
    {
        if (local == "-")
            return;
        target_ = local;
        struct stat info {};
        if (::stat(local.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            target_ = local + "/" + base_name(remote);
        std::string temp = target_ + ".peerctl-XXXXXX";
        fd_ = mkostemp(temp.data(), O_CLOEXEC);
        if (fd_ < 0)
            local_failure(target_);
        temp_ = temp;
        const mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd_, 0666 & ~mask) != 0)
            local_failure(temp_);
    }
    ~LocalOut()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!temp_.empty())
            ::unlink(temp_.c_str());
    }
    LocalOut(const LocalOut&) = delete;
    LocalOut& operator=(const LocalOut&) = delete;

    void write(std::span<const std::uint8_t> data)
    {
        if (fd_ < 0) {
            print(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
            return;
        }
        for (std::size_t done = 0; done < data.size();) {
            const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                local_failure(temp_);
            done += static_cast<std::size_t>(n);
        }
    }
    // get -p: the remote file's permission bits and times on the copy.
    void keep(const StatReply& remote)
    {
        if (fd_ < 0)
            return;
        if (fchmod(fd_, remote.mode & 07777) != 0)
            local_failure(temp_);
        const timespec times[2] = {{static_cast<std::int32_t>(remote.atime), 0},
                                   {static_cast<std::int32_t>(remote.mtime), 0}};
        if (futimens(fd_, times) != 0)
            local_failure(temp_);
    }
    void commit()
    {
        if (fd_ < 0)
            return;
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            local_failure(temp_);
        if (std::rename(temp_.c_str(), target_.c_str()) != 0)
            local_failure(target_);
        temp_.clear();
    }

private:
    std::string target_, temp_;
    int fd_ = -1;  // -1: standard output
};

// Reads up to out's size, less only at the end of the input.
std::size_t read_full(int fd, std::span<char> out, const std::string& path)
{
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            local_failure(path);
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

class LocalIn {
public:
    LocalIn(Session& peer, const std::string& path) : path_(path)
    {
        if (path == "-") {
            if (peer.stdin_busy())
                throw Failure(msg::stdin_is_script());
            return;
        }
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd_ < 0 || fstat(fd_, &info) != 0)
            local_failure(path);
        if (S_ISDIR(info.st_mode)) {
            errno = EISDIR;
            local_failure(path);
        }
        mode_ = static_cast<std::int32_t>(info.st_mode & 0777);
        atime_ = info.st_atim.tv_sec;
        mtime_ = info.st_mtim.tv_sec;
    }
    ~LocalIn()
    {
        if (fd_ > 0)
            ::close(fd_);
    }
    LocalIn(const LocalIn&) = delete;
    LocalIn& operator=(const LocalIn&) = delete;

    std::int32_t mode() const { return mode_; }
    bool is_stdin() const { return fd_ == 0; }
    std::time_t atime() const { return atime_; }
    std::time_t mtime() const { return mtime_; }
    std::size_t read(std::span<char> out) { return read_full(fd_, out, path_); }

private:
    std::string path_;
    int fd_ = 0;  // standard input for "-"
    std::int32_t mode_ = 0666;
    std::time_t atime_ = 0, mtime_ = 0;
};

std::string fd_args(std::int32_t fd, std::size_t bytes)
{
    return "fd " + std::to_string(fd) + ", " + std::to_string(bytes) + " bytes";
}

// Writes all of data at the file's position. A short write is followed by
// one more of the rest: a full disk answers the first with what fitted and
// only the second with its error. A reply that claims more than it was
// sent is a fault of the peer's, and no count is added to another unchecked.
void write_all(Session& peer, std::int32_t fd, std::string_view data, const std::string& remote)
{
    std::size_t done = 0;
    for (int attempt = 0; attempt < 2 && done < data.size(); ++attempt) {
        const std::string_view rest = data.substr(done);
        const Status wrote = peer.call(req::write(peer.order(), fd, rest), fd_args(fd, rest.size())).status();
        if (wrote.result < 0)
            Session::fail("write " + remote, wrote.errnum);
        if (static_cast<std::size_t>(wrote.result) > rest.size())
            throw Failure(msg::wrote_more(remote, wrote.result, rest.size()));
        done += static_cast<std::size_t>(wrote.result);
    }
    if (done != data.size())
        throw Failure(msg::short_write(remote, done, data.size()));
}

// The name put writes under until the whole file is there: beside the
// target, so that the rename stays on its file system, and new (O_EXCL), so
// that it is nobody else's file.
constexpr auto kWriteNew = static_cast<std::int32_t>(kWireWriteOnly | kWireCreate | kWireExclusive);

std::pair<std::string, std::int32_t> open_temporary(Session& peer, const std::string& target, std::int32_t mode)
{
    for (int attempt = 0;; ++attempt) {
        const std::string name =
            target + ".peerctl-" + std::to_string(getpid()) + (attempt != 0 ? "-" + std::to_string(attempt) : "");
        char shown[16];
        std::snprintf(shown, sizeof shown, "0%o", static_cast<unsigned>(mode));
        const Status opened = peer.call(req::open(peer.order(), kWriteNew, mode, name),
                                        name + ", " + hex(static_cast<std::uint32_t>(kWriteNew)) + ", " + shown)
                                  .status();
        if (opened.result >= 0)
            return {name, opened.result};
        if (opened.errnum != maperrno(EEXIST) || attempt >= 100)
            Session::fail("open " + target, opened.errnum);
    }
}

// The remote file that put writes: a temporary name that an unfinished
// copy leaves behind removed, and the target's name once it is whole.
class RemoteOut {
public:
    RemoteOut(Session& peer, const std::string& target, std::int32_t mode) : peer_(peer), target_(target)
    {
        std::tie(temp_, fd_) = open_temporary(peer, target, mode);
    }
    ~RemoteOut()
    {
        if (!peer_.usable())
            return;
        try {
            if (fd_ >= 0)
                peer_.call(req::close(peer_.order(), fd_), "fd " + std::to_string(fd_));
            if (!temp_.empty())
                peer_.call(req::unlink(peer_.order(), temp_), temp_);
        }
        catch (...) {
            // The copy already fails for a reason of its own.
        }
    }
    RemoteOut(const RemoteOut&) = delete;
    RemoteOut& operator=(const RemoteOut&) = delete;

    std::int32_t fd() const { return fd_; }
    const std::string& temp() const { return temp_; }
    void commit()
    {
        const std::int32_t fd = fd_;
        fd_ = -1;
        const Status closed = peer_.call(req::close(peer_.order(), fd), "fd " + std::to_string(fd)).status();
        if (closed.result != 0)
            Session::fail("close " + temp_, closed.errnum);
        expect_zero(peer_, req::rename(peer_.order(), temp_, target_), temp_ + ", " + target_,
                    "rename " + temp_ + " " + target_);
        temp_.clear();
    }

private:
    Session& peer_;
    std::string target_, temp_;
    std::int32_t fd_ = -1;
};

// -p for put: the times of the local file, set by touch(1) on the host,
// since no request of the peer sets a file's times.
void keep_times(Session& peer, const std::string& path, std::time_t atime, std::time_t mtime)
{
    for (const auto& [which, when] : {std::pair{"-a", atime}, std::pair{"-m", mtime}}) {
        const int status = run_and_wait(peer, {kTouch, which, "-d", "@" + std::to_string(when), "--", path});
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw Failure(msg::times_not_kept(path));
    }
}

}  // namespace

void get(Session& peer, Words all)
{
    bool keep = false;
    const Words args = take_flag(all, "-p", keep);
    if (args.empty() || args.size() > 2)
        throw Failure(msg::command_usage("get [-p] remote [local]"));
    const std::string& remote = args[0];
    const Status opened =
        peer.call(req::open(peer.order(), kReadOnly, 0, remote), remote + ", " + hex(kReadOnly) + ", 0").status();
    if (opened.result < 0)
        Session::fail("open " + remote, opened.errnum);
    RemoteFile file(peer, opened.result, remote);
    // As sftp: the remote name in the local directory unless told.
    LocalOut out(args.size() > 1 ? args[1] : base_name(remote), remote);
    // Taken before the reads, which give the file a new access time.
    std::optional<StatReply> remote_status;
    if (keep) {
        remote_status = peer.call(req::fstat(peer.order(), file.fd()), "fd " + std::to_string(file.fd())).stat();
        if (remote_status->result != 0)
            Session::fail_record("fstat " + remote, remote_status->errnum);
    }
    // A read that fails is answered like the others, so the connection
    // stays in step; anything else thrown (a local write that fails, say)
    // leaves reads unanswered.
    std::optional<std::int32_t> failed;
    const std::uint64_t bytes = peer.direct([&]() -> std::uint64_t {
        try {
            return read_to_end(peer.connection(), file.fd(),
                               [&](std::span<const std::uint8_t> data) { out.write(data); });
        }
        catch (const ReadFailed& failure) {
            failed = failure.errnum;
            return 0;
        }
    });
    if (failed)
        Session::fail("read " + remote, *failed);
    peer.trace("read " + remote + " to its end with pipelined reads: " + std::to_string(bytes) + " bytes");
    if (remote_status)
        out.keep(*remote_status);
    file.close();
    out.commit();
}

void put(Session& peer, Words all)
{
    bool keep = false;
    const Words args = take_flag(all, "-p", keep);
    if (args.empty() || args.size() > 2)
        throw Failure(msg::command_usage("put [-p] local [remote]"));
    if (args.size() == 1 && args[0] == "-")
        throw Failure(msg::no_name_for_stdin());
    LocalIn in(peer, args[0]);
    // Into a directory the file keeps its name, as it does by default in
    // the peer's current one.
    std::string remote = args.size() > 1 ? args[1] : base_name(args[0]);
    const StatReply target = peer.call(req::stat(peer.order(), remote), remote).stat();
    if (target.result == 0 && (target.mode & S_IFMT) == S_IFDIR) {
        if (in.is_stdin())
            throw Failure(msg::no_name_for_stdin());
        remote = remote + (remote.ends_with('/') ? "" : "/") + base_name(args[0]);
    }
    RemoteOut out(peer, remote, in.mode());
    std::vector<char> buffer(kTransferLimit);
    for (std::size_t n; (n = in.read(buffer)) > 0;)
        write_all(peer, out.fd(), std::string_view(buffer.data(), n), remote);
    if (keep) {
        // The mode as it is, not as the peer's umask left it.
        expect_zero(peer, req::fchmod(peer.order(), out.fd(), in.mode()), "fd " + std::to_string(out.fd()),
                    "fchmod " + out.temp());
    }
    out.commit();
    if (keep && !in.is_stdin())
        keep_times(peer, remote, in.atime(), in.mtime());
}

}  // namespace peerctl
