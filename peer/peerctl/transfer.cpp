// get and put: a host file copied out with the reads pipelined, and a
// local file copied in with one write in flight.
#include "peerctl/commands.hpp"

#include "peerctl/messages.hpp"
#include "pipeline.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace peerctl {
namespace {

using namespace peerclient;

constexpr auto kWriteCreateTruncate = static_cast<std::int32_t>(kWireWriteOnly | kWireCreate | kWireTruncate);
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
    }
    ~LocalIn()
    {
        if (fd_ > 0)
            ::close(fd_);
    }
    LocalIn(const LocalIn&) = delete;
    LocalIn& operator=(const LocalIn&) = delete;

    std::int32_t mode() const { return mode_; }
    std::size_t read(std::span<char> out) { return read_full(fd_, out, path_); }

private:
    std::string path_;
    int fd_ = 0;  // standard input for "-"
    std::int32_t mode_ = 0666;
};

}  // namespace

void get(Session& peer, Words args)
{
    const std::string& remote = args[0];
    const Status opened = peer.call(req::open(peer.order(), kReadOnly, 0, remote)).status();
    if (opened.result < 0)
        Session::fail("open " + remote, opened.errnum);
    RemoteFile file(peer, opened.result, remote);
    LocalOut out(args.size() > 1 ? args[1] : "-", remote);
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
    file.close();
    out.commit();
}

void put(Session& peer, Words args)
{
    const std::string& remote = args[1];
    LocalIn in(peer, args[0]);
    const Status opened = peer.call(req::open(peer.order(), kWriteCreateTruncate, in.mode(), remote)).status();
    if (opened.result < 0)
        Session::fail("open " + remote, opened.errnum);
    RemoteFile file(peer, opened.result, remote);
    std::vector<char> buffer(kTransferLimit);
    for (std::size_t n; (n = in.read(buffer)) > 0;) {
        const std::string_view data(buffer.data(), n);
        const Status wrote = peer.call(req::write(peer.order(), file.fd(), data)).status();
        if (wrote.result < 0)
            Session::fail("write " + remote, wrote.errnum);
        if (static_cast<std::size_t>(wrote.result) != n)
            throw Failure(msg::short_write(remote, wrote.result, n));
    }
    file.close();
}

}  // namespace peerctl
