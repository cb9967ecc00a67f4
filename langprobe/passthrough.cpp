#include "passthrough.hpp"

#include "rawio.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <span>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lng {
namespace {

// A plain read's piece: large enough that the system calls cost little
// beside the copying itself.
constexpr std::size_t kBlock = std::size_t{128} * 1024;

// What one kernel copy call may move; the kernel caps it further (a pipe
// takes what it has room for).
constexpr std::size_t kPiece = std::size_t{8} * 1024 * 1024;

// How large a pipe at either end is made for the copy: a default pipe
// holds 64 KiB, so its reader and writer take turns every 16 pages, and
// the turns, not the copying, set the pace. Twice that is enough to pass a
// job through pipes faster than cat; more gains little, and every page
// counts against the user's pipe quota (pipe-user-pages-soft), which a
// print server running a hundred filters as one user shares among them
// all: once it is used up, every new pipe of that user gets two pages. At
// this size 128 filters take half of the kernel's default quota. A system
// that refuses (its pipe-max-size, or the quota) keeps the pipe as it was.
constexpr int kPipeSize = 128 * 1024;

enum class Kind : std::uint8_t { Pipe, File, Other };

Kind kind_of(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return Kind::Other;
    if (S_ISFIFO(st.st_mode))
        return Kind::Pipe;
    return S_ISREG(st.st_mode) ? Kind::File : Kind::Other;
}

// The kernel ways worth trying for these two ends, best first. Each works
// from and advances the descriptors' own offsets, as read and write do, so
// any of them can take over where another stopped.
std::span<const Way> kernel_ways(Kind in, Kind out)
{
    static constexpr Way with_pipe[] = {Way::Splice};
    static constexpr Way files[] = {Way::CopyRange, Way::SendFile};
    static constexpr Way others[] = {Way::SendFile};
    if (in == Kind::Pipe || out == Kind::Pipe)
        return with_pipe;
    if (in == Kind::File && out == Kind::File)
        return files;
    return others;
}

ssize_t kernel_move(Way way, int in, int out)
{
    for (;;) {
        ssize_t n = -1;
        switch (way) {
        case Way::Splice: n = splice(in, nullptr, out, nullptr, kPiece, 0); break;
        case Way::CopyRange: n = copy_file_range(in, nullptr, out, nullptr, kPiece, 0); break;
        case Way::SendFile: n = sendfile(out, in, nullptr, kPiece); break;
        case Way::ReadWrite: errno = EINVAL; return -1;
        }
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// Moves bytes one way until it reports the end (true) or any failure
// (false). A failed call has moved nothing, so the next way starts exactly
// where this one stopped. The failure is not reported here: the kernel also
// refuses with errors that say nothing about the job (EINVAL or EBADF for an
// O_APPEND file, EINVAL for a terminal on some kernels, EXDEV across file
// systems), and a real one shows up again in the plain reads and writes, on
// the side it belongs to.
bool kernel_copy(Way way, int in, int out, std::uint64_t& moved)
{
    for (;;) {
        const ssize_t n = kernel_move(way, in, out);
        if (n <= 0)
            return n == 0;
        moved += static_cast<std::uint64_t>(n);
    }
}

void read_write(int in, int out, CopyResult& result)
{
    std::array<char, kBlock> block{};  // on the stack: no allocation to fail
    std::uint64_t& moved = result.moved[static_cast<std::size_t>(Way::ReadWrite)];
    for (;;) {
        const ssize_t got = read_some(in, block);
        if (got <= 0) {
            result.end = got == 0 ? CopyEnd::Done : CopyEnd::ReadFailed;
            result.error = got == 0 ? 0 : errno;
            return;
        }
        const auto piece = std::span(block).first(static_cast<std::size_t>(got));
        if (!write_all(out, piece)) {
            result.end = CopyEnd::WriteFailed;
            result.error = errno;
            return;
        }
        moved += piece.size();
    }
}

}  // namespace

CopyResult copy_rest(int in, int out)
{
    CopyResult result;
    const Kind from = kind_of(in);
    const Kind to = kind_of(out);
    for (const int fd : {from == Kind::Pipe ? in : -1, to == Kind::Pipe ? out : -1}) {
        if (fd >= 0 && fcntl(fd, F_GETPIPE_SZ) < kPipeSize)
            (void)fcntl(fd, F_SETPIPE_SZ, kPipeSize);
    }
    for (const Way way : kernel_ways(from, to)) {
        if (!kernel_copy(way, in, out, result.moved[static_cast<std::size_t>(way)]))
            continue;
        // The end of a pipe, a terminal or a socket is final. A file's
        // end as the kernel copies see it is its recorded size, which
        // files under /proc and /sys do not keep (kernels that let
        // copy_file_range cross file systems copy nothing from them):
        // a plain read makes sure.
        if (from != Kind::File)
            return result;
        break;
    }
    read_write(in, out, result);
    return result;
}

}  // namespace lng
