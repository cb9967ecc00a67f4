// Any bytes as a print job. The first byte picks the settings; the job is
// the rest. Whatever the job, the decision is one of the languages and the
// output is the job byte for byte (quiet: its beginning).
#include "filter.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_langprobe: %s\n", what);
        std::abort();
    }
}

int memory_file(const char* name)
{
    const int fd = memfd_create(name, 0);
    check(fd >= 0, "memfd_create failed");
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t pick = data[0];
    const auto* job = reinterpret_cast<const char*>(data + 1);
    const std::size_t job_size = size - 1;

    // Scan lengths around the job's own size and the edges of the scan.
    constexpr long long lengths[] = {1024, 0, 1, 2, 3, 4, 16, 100};
    lng::Settings settings;
    settings.scan_length = lengths[pick & 7];
    settings.quiet = (pick & 8) != 0;

    const int in = memory_file("job");
    const int out = memory_file("out");
    check(write(in, job, job_size) == static_cast<ssize_t>(job_size), "job not written");
    lseek(in, 0, SEEK_SET);

    const int decision = lng::filter(settings, in, out);
    check(decision == lng::kPlain || decision == lng::kPostScript ||
              decision == lng::kEscapes || decision == lng::kPjl,
          "no decision");

    // Quiet leaves the rest unread, so then the copy is a prefix.
    const off_t copied = lseek(out, 0, SEEK_END);
    check(copied <= static_cast<off_t>(job_size), "more copied than the job holds");
    check(settings.quiet || copied == static_cast<off_t>(job_size), "the copy's length differs");
    std::string copy(static_cast<std::size_t>(copied), '\0');
    check(pread(out, copy.data(), copy.size(), 0) == copied, "the copy cannot be read back");
    check(std::memcmp(copy.data(), job, copy.size()) == 0, "the copy differs");
    close(in);
    close(out);
    return 0;
}
