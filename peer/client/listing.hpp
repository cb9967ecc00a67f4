// A directory of the peer read to its end, within bounds: a peer whose
// REQ_READDIR never answers the end cannot make a client hold more than
// the bounds allow.
#pragma once

#include "connection.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace peerclient {

struct ListingLimits {
    std::size_t entries = 1000000;
    std::size_t bytes = std::size_t{64} << 20;  // of the names, without their NULs
};

// A listing went past one of its bounds.
struct ListingTooLong : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Counts the entries of one listing against its bounds, for clients that
// send the requests themselves.
class ListingCounter {
public:
    explicit ListingCounter(const ListingLimits& limits = {}) : limits_(limits) {}
    // Throws ListingTooLong when name takes the listing past a bound.
    void add(std::string_view name);

private:
    ListingLimits limits_;
    std::size_t entries_ = 0, bytes_ = 0;
};

struct Listing {
    std::vector<std::string> names;  // in the peer's order
    std::int32_t errnum = 0;         // the wire error that ended it early; 0 at the end
};

// Reads the open directory handle from its position to its end (or to an
// error, readdir_failed). Past a bound throws ListingTooLong; every request
// has had its reply by then, so the connection stays in step and the
// handle can be closed.
Listing read_directory(Connection& peer, std::uint32_t handle, const ListingLimits& limits = {});

}  // namespace peerclient
