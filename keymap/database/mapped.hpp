// A read-only view of a range of an open file, read in place: what a
// command reads of a large table costs no copy, and a page it never reads
// is never mapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

class MappedRange {
public:
    // Empty (data() null) when the range is not wholly inside the file as it
    // is now, or the file cannot be mapped: the caller then copies what it
    // needs as it reads the range the ordinary way.
    MappedRange(int fd, std::int64_t offset, std::size_t size)
    {
        struct stat st;
        const long page = sysconf(_SC_PAGESIZE);
        if (size == 0 || offset < 0 || page <= 0 || fstat(fd, &st) != 0 ||
            static_cast<std::uint64_t>(offset) + size > static_cast<std::uint64_t>(st.st_size))
            return;
        skip_ = static_cast<std::size_t>(offset % page);
        length_ = size + skip_;
        void* m = mmap(nullptr, length_, PROT_READ, MAP_PRIVATE, fd,
                       static_cast<off_t>(offset - static_cast<std::int64_t>(skip_)));
        if (m != MAP_FAILED)
            map_ = m;
    }
    MappedRange(const MappedRange&) = delete;
    MappedRange& operator=(const MappedRange&) = delete;
    ~MappedRange()
    {
        if (map_)
            munmap(map_, length_);
    }
    const std::uint8_t* data() const
    {
        return map_ ? static_cast<const std::uint8_t*>(map_) + skip_ : nullptr;
    }

private:
    void* map_ = nullptr;
    std::size_t skip_ = 0;
    std::size_t length_ = 0;
};
