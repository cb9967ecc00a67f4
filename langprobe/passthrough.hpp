// The rest of a job, once its language is decided: copied as fast as the two
// descriptors allow, with the kernel moving the bytes where it can.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lng {

// The ways bytes can move, fastest first.
enum class Way : std::uint8_t {
    Splice,     // one end a pipe: pages move between pipe and file or pipe
    CopyRange,  // file to file inside the kernel (copy_file_range)
    SendFile,   // from anything that can feed a pipe to anything (sendfile)
    ReadWrite,  // plain reads and writes: every descriptor, every error
};
inline constexpr std::size_t kWays = 4;

enum class CopyEnd : std::uint8_t {
    Done,         // the input ended
    ReadFailed,   // errno tells why
    WriteFailed,  // errno tells why
};

struct CopyResult {
    CopyEnd end = CopyEnd::Done;
    int error = 0;  // the errno of a failure
    std::array<std::uint64_t, kWays> moved{};  // bytes each Way moved
};

// Copies from the descriptors' current offsets until the input ends or a
// read or write fails. Only plain reads and writes report failures, so a
// failure names the same side, with the same errno, as it always has.
CopyResult copy_rest(int in, int out);

}  // namespace lng
