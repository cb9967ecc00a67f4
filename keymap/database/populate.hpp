// Large buffers whose every page is about to be written are given their
// pages in one call instead of a fault each: where a fault is dear (on a
// virtual machine it can cost several microseconds), a table of thousands
// of records spans hundreds of pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace kbd {

// A hint: where the system cannot do it, the pages come as they are used.
inline void populate(const void* start, std::size_t size)
{
#ifdef MADV_POPULATE_WRITE
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0)
        return;
    // The whole pages inside [start, start + size).
    const auto page = static_cast<std::size_t>(page_size);
    const std::size_t skip = (page - reinterpret_cast<std::uintptr_t>(start) % page) % page;
    if (size <= skip)
        return;
    const std::size_t length = (size - skip) / page * page;
    if (length > 0)
        madvise(static_cast<char*>(const_cast<void*>(start)) + skip, length, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)size;
#endif
}

// Room for n elements in c (a vector or string), its pages in place.
template <typename Container>
void reserve_populated(Container& c, std::size_t n)
{
    c.reserve(n);
    populate(c.data(), n * sizeof(typename Container::value_type));
}

}  // namespace kbd
