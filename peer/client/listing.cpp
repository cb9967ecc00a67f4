/*
 * Checks each listed name against the entry and byte bounds, and reads a directory with one
 * REQ_READDIR call at a time until the peer reports a failure or a nonzero result.
 */
#include "listing.hpp"

namespace peerclient {

void ListingCounter::add(std::string_view name)
{
    ++entries_;
    bytes_ += name.size();
    if (entries_ > limits_.entries)
        throw ListingTooLong("the peer's listing goes on past " + std::to_string(limits_.entries) + " entries");
    if (bytes_ > limits_.bytes)
        throw ListingTooLong("the peer's listing goes on past " + std::to_string(limits_.bytes) +
                             " bytes of names");
}

Listing read_directory(Connection& peer, std::uint32_t handle, const ListingLimits& limits)
{
    Listing listing;
    ListingCounter counter(limits);
    for (;;) {
        const DataReply entry = peer.call(req::readdir(peer.order(), handle)).readdir();
        if (readdir_failed(entry)) {
            listing.errnum = entry.errnum;
            return listing;
        }
        // A nonzero result without failure marks the end, and the data of that reply is not kept.
        if (entry.result != 0)
            return listing;
        counter.add(entry.data);
        listing.names.push_back(entry.data);
    }
}

}  // namespace peerclient
