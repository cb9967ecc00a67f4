// Reading a whole file through the peer with several REQ_READs in flight.
// The peer serves one request at a time and answers strictly in order, so a
// client may send the next reads before the first answer arrives; a copy is
// then not bound to one round trip per 64 KiB.
#pragma once

#include "connection.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>

namespace peerclient {

// A REQ_READ answered -1.
struct ReadFailed : std::runtime_error {
    explicit ReadFailed(std::int32_t wire_errno)
        : std::runtime_error("peer read failed with error " + std::to_string(wire_errno)), errnum(wire_errno)
    {
    }
    std::int32_t errnum;
};

using Sink = std::function<void(std::span<const std::uint8_t>)>;

// Reads the peer's descriptor fd from its position to its end in reads of
// chunk bytes (1 to 65508), keeping up to depth of them in flight (1: one
// round trip each), and hands the data to sink in file order. Returns the
// bytes read. A read that fails throws ReadFailed once the reads still in
// flight have been answered, so the connection stays usable.
std::uint64_t read_to_end(Connection& peer, std::int32_t fd, const Sink& sink, int depth = 8,
                          std::int32_t chunk = static_cast<std::int32_t>(kTransferLimit));

}  // namespace peerclient
