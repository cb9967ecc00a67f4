// Large buffers whose every page is about to be written are given their
// pages in one call instead of a fault each: on the virtual machines our
// hosts often are, a fault costs several microseconds, and a table of
// thousands of records spans hundreds of pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace kbd {

// A hint: where the system cannot do it, the pages come as they are used.
inline void populate(const void* start, std::size_t size)
{
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0)
        return;
    const auto page = static_cast<std::uintptr_t>(page_size);
    const auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + size) / page * page;
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

// Room for n elements in c (a vector or string), its pages in place.
template <typename Container>
void reserve_populated(Container& c, std::size_t n)
{
    c.reserve(n);
    populate(c.data(), n * sizeof(typename Container::value_type));
}

}  // namespace kbd
