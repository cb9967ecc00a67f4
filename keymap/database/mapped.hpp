// A read-only view of a range of an open file, read in place: what a
// command reads of a large table costs no copy, and what it never reads
// costs nothing unless the range is populated up front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

class MappedRange {
public:
    // Empty (data() null) when the range is not wholly inside the file as it
    // is now, or the file cannot be mapped: the caller then reads it the
    // ordinary way, which reports what is wrong.
    // Without populate, a page is mapped when it is first read, and one
    // never read costs nothing.
    MappedRange(int fd, std::int64_t offset, std::size_t size, bool populate = true)
    {
        struct stat st;
        const long page = sysconf(_SC_PAGESIZE);
        if (size == 0 || offset < 0 || page <= 0 || fstat(fd, &st) != 0 ||
            static_cast<std::uint64_t>(offset) + size > static_cast<std::uint64_t>(st.st_size))
            return;
        skip_ = static_cast<std::size_t>(offset % page);
        length_ = size + skip_;
        void* m = mmap(nullptr, length_, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd,
                       static_cast<off_t>(offset - static_cast<std::int64_t>(skip_)));
        if (m != MAP_FAILED) {
            map_ = m;
            size_ = size;
        }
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
    std::span<const std::uint8_t> bytes() const { return {data(), size_}; }

private:
    void* map_ = nullptr;
    std::size_t skip_ = 0;
    std::size_t length_ = 0;
    std::size_t size_ = 0;
};
