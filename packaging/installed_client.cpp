// Built by the package test against the unpacked package alone (its
// headers, archive and pkg-config file): asks a `peer -d` for its user id in
// the byte order this machine does not use, so the answer passes through the
// peer's conversion, and exits 0 when it is the id this process runs under.
//   installed_client <port>
// Every public header, so that each is shown to compile from the package.
#include <peerclient/byteorder.hpp>
#include <peerclient/connection.hpp>
#include <peerclient/pipeline.hpp>
#include <peerclient/reply.hpp>
#include <peerclient/requests.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: installed_client <port>\n");
        return 2;
    }
    try {
        const auto order = peerclient::other_order(peerclient::host_order());
        const auto port = static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 10));
        peerclient::Connection peer(peerclient::dial_loopback(port), order);
        peer.handshake();
        const std::int32_t uid = peer.call(peerclient::req::header_only(order, REQ_GETUID)).id();
        std::printf("getuid through peer = %d\n", uid);
        return uid == static_cast<std::int32_t>(getuid()) ? 0 : 1;
    }
    catch (const std::exception& e) {
        std::fprintf(stderr, "installed_client: %s\n", e.what());
        return 1;
    }
}
