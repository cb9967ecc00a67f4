#include "operations/pathops.hpp"

#include "operations/operation.hpp"
#include "operations/opmessages.hpp"
#include "protocol/diagnostics.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <new>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kStatReplySize = 52;
constexpr std::size_t kStatvfsReplySize = 48;
// A readlink path is copied into a buffer of this size, its NUL included.
constexpr std::size_t kReadlinkPathSize = 1024;

// The open directory streams of this process. A handle is a small non-zero
// number (the slot's index plus one), never an address: only a handle that
// names an open stream reaches the host's directory calls.
class DirectoryTable {
public:
    // The new stream's handle; the table owns the stream from then on.
    std::uint32_t add(DIR* stream)
    {
        Stream owned(stream);
        for (std::size_t i = 0; i < streams_.size(); ++i) {
            if (!streams_[i]) {
                streams_[i] = std::move(owned);
                return static_cast<std::uint32_t>(i + 1);
            }
        }
        streams_.push_back(std::move(owned));
        return static_cast<std::uint32_t>(streams_.size());
    }
    // The stream of handle, or null with errno EBADF when none is open there.
    DIR* find(std::uint32_t handle) const
    {
        if (handle == 0 || handle > streams_.size() || !streams_[handle - 1]) {
            errno = EBADF;
            return nullptr;
        }
        return streams_[handle - 1].get();
    }
    int close(std::uint32_t handle)
    {
        if (find(handle) == nullptr)
            return -1;
        return closedir(streams_[handle - 1].release());
    }

private:
    struct Closer {
        void operator()(DIR* stream) const { closedir(stream); }
    };
    using Stream = std::unique_ptr<DIR, Closer>;
    std::vector<Stream> streams_;
};

DirectoryTable directories;

void do_opendir(int, PeerRequest& request, PeerReply& reply)
{
    const char* path = RequestString(request, 4);
    DIR* stream = path != nullptr ? opendir(path) : nullptr;
    std::uint32_t handle = 0;
    if (stream != nullptr) {
        try {
            handle = directories.add(stream);  // closes the stream when it fails
        }
        catch (const std::bad_alloc&) {
            errno = ENOMEM;
        }
    }
    // A failed opendir answers 0, with the error number.
    if (handle != 0)
        StatusReply(reply, static_cast<std::int32_t>(handle));
    else
        StatusReplyAlways(reply, 0);
    Verbose(msg::opendir_log, handle, Shown(path));
}

void do_readdir(int, PeerRequest& request, PeerReply& reply)
{
    const std::uint32_t handle = request.word(4);
    DIR* stream = directories.find(handle);
    // The end of the stream leaves errno alone, so it is cleared first: the
    // end then answers errnum 0 and an error its own number.
    if (stream != nullptr)
        errno = 0;
    const dirent* entry = stream != nullptr ? readdir(stream) : nullptr;
    if (entry == nullptr) {
        const bool end = errno == 0;
        StatusReply(reply, -1);
        if (end)
            reply.set_word(8, 0);
        Verbose(msg::readdir_end_log, handle);
        return;
    }
    const std::size_t size = std::strlen(entry->d_name) + 1;
    StatusReply(reply, 0);
    std::memcpy(reply.bytes().data() + kStatusReplySize, entry->d_name, size);
    SetPaddedLength(reply, kStatusReplySize + size);
    Verbose(msg::readdir_log, entry->d_name, handle);
}

void do_rewinddir(int, PeerRequest& request, PeerReply& reply)
{
    const std::uint32_t handle = request.word(4);
    DIR* stream = directories.find(handle);
    if (stream != nullptr)
        rewinddir(stream);
    StatusReply(reply, stream != nullptr ? 0 : -1);
    Verbose(msg::rewinddir_log, handle);
}

void do_closedir(int, PeerRequest& request, PeerReply& reply)
{
    const std::uint32_t handle = request.word(4);
    const int result = directories.close(handle);
    StatusReply(reply, result);
    Verbose(msg::closedir_log, result, handle);
}

void do_access(int, PeerRequest& request, PeerReply& reply)
{
    const std::uint32_t wire = request.word(4);
    const int mode = (wire & 0x1 ? R_OK : 0) | (wire & 0x2 ? W_OK : 0) | (wire & 0x4 ? X_OK : 0);
    const char* path = RequestString(request, 8);
    const int result = path != nullptr ? access(path, mode) : -1;
    StatusReply(reply, result);
    Verbose(msg::access_log, result, Shown(path), mode);
}

// The status record for a call that filled info (result 0) or failed.
void stat_reply(PeerReply& reply, int result, const struct stat& info)
{
    if (result == 0 && !FillStatRecord(reply, info))
        result = -1;
    StatusReply(reply, result);
    reply.set_length(kStatReplySize);
}

template <int (*call)(const char*, struct stat*)>
void path_stat_request(PeerReply& reply, const PeerRequest& request, const char* log)
{
    const char* path = RequestString(request, 4);
    struct stat info {};
    const int result = path != nullptr ? call(path, &info) : -1;
    stat_reply(reply, result, info);
    Verbose(log, reply.sword(4), Shown(path));
}

void do_stat(int, PeerRequest& request, PeerReply& reply)
{
    path_stat_request<stat>(reply, request, msg::stat_log);
}

void do_lstat(int, PeerRequest& request, PeerReply& reply)
{
    path_stat_request<lstat>(reply, request, msg::lstat_log);
}

void do_fstat(int, PeerRequest& request, PeerReply& reply)
{
    const int fd = request.sword(4);
    struct stat info {};
    const int result = fstat(fd, &info);
    stat_reply(reply, result, info);
    Verbose(msg::fstat_log, reply.sword(4), fd);
}

template <int (*call)(const char*, const char*)>
void two_path_request(PeerReply& reply, const PeerRequest& request, const char* log)
{
    const auto [first, second] = RequestTwoStrings(request, 4);
    const int result = second != nullptr ? call(first, second) : -1;
    StatusReply(reply, result);
    Verbose(log, result, Shown(first), Shown(second));
}

void do_link(int, PeerRequest& request, PeerReply& reply)
{
    two_path_request<link>(reply, request, msg::link_log);
}

void do_symlink(int, PeerRequest& request, PeerReply& reply)
{
    two_path_request<symlink>(reply, request, msg::symlink_log);
}

void do_rename(int, PeerRequest& request, PeerReply& reply)
{
    two_path_request<std::rename>(reply, request, msg::rename_log);
}

template <int (*call)(const char*)>
void one_path_request(PeerReply& reply, const PeerRequest& request, const char* log)
{
    const char* path = RequestString(request, 4);
    const int result = path != nullptr ? call(path) : -1;
    StatusReply(reply, result);
    Verbose(log, result, Shown(path));
}

void do_unlink(int, PeerRequest& request, PeerReply& reply)
{
    one_path_request<unlink>(reply, request, msg::unlink_log);
}

void do_rmdir(int, PeerRequest& request, PeerReply& reply)
{
    one_path_request<rmdir>(reply, request, msg::rmdir_log);
}

void do_chdir(int, PeerRequest& request, PeerReply& reply)
{
    one_path_request<chdir>(reply, request, msg::chdir_log);
}

template <int (*call)(const char*, mode_t)>
void mode_and_path_request(PeerReply& reply, const PeerRequest& request, const char* log)
{
    const std::uint32_t mode = request.word(4);
    const char* path = RequestString(request, 8);
    const int result = path != nullptr ? call(path, static_cast<mode_t>(mode & 0xffff)) : -1;
    StatusReply(reply, result);
    Verbose(log, result, Shown(path), mode);
}

void do_mkdir(int, PeerRequest& request, PeerReply& reply)
{
    mode_and_path_request<mkdir>(reply, request, msg::mkdir_log);
}

void do_chmod(int, PeerRequest& request, PeerReply& reply)
{
    mode_and_path_request<chmod>(reply, request, msg::chmod_log);
}

void do_getcwd(int, PeerRequest&, PeerReply& reply)
{
    char* path = reinterpret_cast<char*>(reply.bytes().data() + kStatusReplySize);
    if (getcwd(path, kTransferLimit) == nullptr) {
        StatusReplyAlways(reply, 0);
        Verbose(msg::getcwd_failed_log, static_cast<int>(kTransferLimit));
        return;
    }
    StatusReply(reply, 1);
    SetPaddedLength(reply, kStatusReplySize + std::strlen(path) + 1);
    Verbose(msg::getcwd_log, path, static_cast<int>(kTransferLimit));
}

void do_readlink(int, PeerRequest& request, PeerReply& reply)
{
    const char* path = RequestString(request, 4);
    char* text = reinterpret_cast<char*>(reply.bytes().data() + kStatusReplySize);
    // One byte of the room stays free for the NUL after the text; a text
    // that fills the rest may have been cut, and is refused.
    constexpr std::size_t room = kTransferLimit - 1;
    ssize_t n = -1;
    if (path != nullptr && std::strlen(path) >= kReadlinkPathSize)
        errno = ENAMETOOLONG;
    else if (path != nullptr)
        n = readlink(path, text, room);
    if (n >= static_cast<ssize_t>(room)) {
        errno = ENAMETOOLONG;
        n = -1;
    }
    StatusReply(reply, static_cast<std::int32_t>(n));
    if (n < 0) {
        Verbose(msg::readlink_failed_log, Shown(path));
        return;
    }
    text[n] = '\0';
    SetPaddedLength(reply, kStatusReplySize + static_cast<std::size_t>(n));
    Verbose(msg::readlink_log, text, path);
}

void do_truncate(int, PeerRequest& request, PeerReply& reply)
{
    const std::int32_t length = request.sword(4);
    const char* path = RequestString(request, 8);
    const int result = path != nullptr ? truncate(path, length) : -1;
    StatusReplyAlways(reply, result);
    Verbose(msg::truncate_log, result, Shown(path), length);
}

void do_statvfs(int, PeerRequest& request, PeerReply& reply)
{
    const char* path = RequestString(request, 4);
    struct statvfs info {};
    int result = path != nullptr ? statvfs(path, &info) : -1;
    if (result == 0 && !FillStatvfsRecord(reply, info))
        result = -1;
    StatusReplyAlways(reply, result);
    for (const std::size_t spare : {36, 40, 44})
        reply.set_word(spare, 0u);
    reply.set_length(kStatvfsReplySize);
}

constexpr OperationEntry kPathOperations[] = {
    {REQ_OPENDIR, do_opendir}, {REQ_READDIR, do_readdir},   {REQ_REWINDDIR, do_rewinddir},
    {REQ_CLOSEDIR, do_closedir}, {REQ_ACCESS, do_access},   {REQ_STAT, do_stat},
    {REQ_LSTAT, do_lstat},     {REQ_FSTAT, do_fstat},       {REQ_LINK, do_link},
    {REQ_SYMLINK, do_symlink}, {REQ_UNLINK, do_unlink},     {REQ_MKDIR, do_mkdir},
    {REQ_RMDIR, do_rmdir},     {REQ_CHMOD, do_chmod},       {REQ_GETCWD, do_getcwd},
    {REQ_CHDIR, do_chdir},     {REQ_READLINK, do_readlink}, {REQ_RENAME, do_rename},
    {REQ_TRUNCATE, do_truncate}, {REQ_STATVFS, do_statvfs},
};

// Puts value at offset if it fits the word's signedness.
template <typename T>
bool put_signed(PeerReply& reply, std::size_t offset, T value)
{
    if (!std::in_range<std::int32_t>(value))
        return false;
    reply.set_word(offset, static_cast<std::uint32_t>(static_cast<std::int32_t>(value)));
    return true;
}

template <typename T>
bool put_unsigned(PeerReply& reply, std::size_t offset, T value)
{
    if (!std::in_range<std::uint32_t>(value))
        return false;
    reply.set_word(offset, static_cast<std::uint32_t>(value));
    return true;
}

}  // namespace

bool FillStatRecord(PeerReply& reply, const struct stat& info)
{
    const bool fits = put_unsigned(reply, 12, info.st_mode) && put_unsigned(reply, 16, info.st_ino) &&
                      put_unsigned(reply, 20, info.st_dev) && put_unsigned(reply, 24, info.st_nlink) &&
                      put_unsigned(reply, 28, info.st_uid) && put_unsigned(reply, 32, info.st_gid) &&
                      put_signed(reply, 36, info.st_size) && put_signed(reply, 40, info.st_atime) &&
                      put_signed(reply, 44, info.st_mtime) && put_signed(reply, 48, info.st_ctime);
    if (!fits)
        errno = EOVERFLOW;
    return fits;
}

bool FillStatvfsRecord(PeerReply& reply, const struct statvfs& info)
{
    const bool fits = put_signed(reply, 12, info.f_bavail) && put_signed(reply, 16, info.f_bfree) &&
                      put_signed(reply, 20, info.f_blocks) && put_signed(reply, 24, info.f_bsize) &&
                      put_signed(reply, 28, info.f_ffree) && put_signed(reply, 32, info.f_files);
    if (!fits)
        errno = EOVERFLOW;
    return fits;
}

OperationFamily PathOperations()
{
    return kPathOperations;
}
