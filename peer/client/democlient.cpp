// A client as the terminal runs it, for the demo and the end-to-end tests.
//
//   democlient -peer <port> [-swap] [-t <seconds>] [-ls <directory>]
//              [-cat <file>] [-env] [words...] [-run program args...]
//
// It connects back to the peer listening on <port> of the loopback address,
// opens the connection, asks again with a cookie that wraps, closes its end
// and waits for the peer to close the connection, printing each step. With
// -swap it speaks the byte order opposite to the host's. -t sets how long
// each reply, and the peer's close at the end, may take (10 seconds). -ls lists a
// directory of the host, -cat prints a file of the host, read with several
// reads in flight. -env reads the host's environment and shows its DEMO_
// strings; -run starts the program on the host and waits for its exit
// status. The other words are printed as they arrived, one per pair of
// brackets.
#include "connection.hpp"
#include "demohost.hpp"
#include "listing.hpp"
#include "pipeline.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

using namespace peerclient;

void show_connection(Connection& peer, std::uint32_t version, std::uint32_t cookie)
{
    const ConnectionReply reply = peer.handshake(version, cookie);
    std::printf(
        "democlient: connection request version %u cookie 0x%x -> magic 0x%x version %u cookie 0x%x\n",
        version, cookie, reply.magic, reply.version, reply.cookie);
}

struct HostWork {
    std::vector<std::string> directories;  // -ls
    std::vector<std::string> files;        // -cat
    bool environment = false;              // -env
    std::vector<std::string> program;      // -run; empty: run nothing
};

void list(Connection& peer, const std::string& directory)
{
    const ByteOrder o = peer.order();
    const Status opened = peer.call(req::opendir(o, directory)).status();
    if (opened.result == 0) {
        std::printf("democlient: opendir(%s) failed, error %d\n", directory.c_str(), opened.errnum);
        return;
    }
    const auto handle = static_cast<std::uint32_t>(opened.result);
    Listing listing = read_directory(peer, handle);
    peer.call(req::closedir(o, handle));
    if (listing.errnum != 0) {
        std::printf("democlient: readdir(%s) failed, error %d\n", directory.c_str(), listing.errnum);
        return;
    }
    std::vector<std::string>& names = listing.names;
    std::sort(names.begin(), names.end());
    std::printf("democlient: %s holds %zu entries (handle %u):\n", directory.c_str(), names.size(), handle);
    for (const std::string& name : names) {
        const std::string path = directory + "/" + name;
        const StatReply info = peer.call(req::lstat(o, path)).stat();
        // 0170000 holds the type, 0120000 is a symbolic link.
        const std::string target =
            (info.mode & 0170000) == 0120000 ? " -> " + peer.call(req::readlink(o, path)).readlink().data : "";
        std::printf("democlient:   %-12s %06o %8d bytes%s\n", name.c_str(), info.mode,
                    static_cast<std::int32_t>(info.size), target.c_str());
    }
}

void print_file(Connection& peer, const std::string& path)
{
    const ByteOrder o = peer.order();
    const Status opened = peer.call(req::open(o, 0, 0, path)).status();
    if (opened.result < 0) {
        std::printf("democlient: open(%s) failed, error %d\n", path.c_str(), opened.errnum);
        return;
    }
    std::string text;
    const std::uint64_t bytes = read_to_end(peer, opened.result, [&](std::span<const std::uint8_t> data) {
        text.append(data.begin(), data.end());
    });
    peer.call(req::close(o, opened.result));
    std::printf("democlient: %s, %llu bytes:\n", path.c_str(), static_cast<unsigned long long>(bytes));
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::printf("democlient: | %s\n", text.substr(at, end - at).c_str());
        at = end + 1;
    }
}

int run(std::uint16_t port, ByteOrder order, std::chrono::milliseconds limit, const HostWork& host)
{
    Connection peer(dial_loopback(port), order, limit);
    std::printf("democlient: connected to port %u, speaking %s-endian (the host is %s-endian)\n", port,
                order_name(order), order_name(host_order()));
    show_connection(peer, kNewestVersion, 0x1234);
    show_connection(peer, 0, 0xffffffff);
    for (const std::string& directory : host.directories)
        list(peer, directory);
    for (const std::string& file : host.files)
        print_file(peer, file);
    if (host.environment)
        show_environment(peer, "DEMO_");
    if (!host.program.empty() && !run_program(peer, host.program))
        return 1;
    // Every reply has been taken: anything more is nobody's, and is not read.
    peer.shutdown_sending();
    const Closing end = peer.wait_closed(limit, 0);
    std::printf("democlient: %s\n", end == Closing::closed ? "the peer closed the connection"
                                     : end == Closing::late  ? "the peer did not close in time"
                                                             : "the peer sent what nobody asked for");
    return end == Closing::closed ? 0 : 1;
}

// A whole number of seconds from 1 to a day.
std::optional<std::chrono::seconds> seconds(std::string_view text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 86400)
        return std::nullopt;
    return std::chrono::seconds(value);
}

}  // namespace

int main(int argc, char* argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::optional<std::uint16_t> port =
        argc >= 3 && std::string_view(argv[1]) == "-peer" ? parse_port(argv[2]) : std::nullopt;
    if (!port) {
        std::fprintf(stderr, "usage: democlient -peer <port> [-swap] [-t <seconds>] [-ls <directory>] [-cat <file>] [-env] [words...] [-run program args...]\n");
        return 2;
    }
    ByteOrder order = host_order();
    std::chrono::milliseconds limit = std::chrono::seconds(10);
    std::string words;
    HostWork host;
    for (int i = 3; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "-swap")
            order = other_order(order);
        else if (word == "-t" && i + 1 < argc && seconds(argv[i + 1]))
            limit = *seconds(argv[++i]);
        else if ((word == "-ls" || word == "-cat") && i + 1 < argc)
            (word == "-ls" ? host.directories : host.files).push_back(argv[++i]);
        else if (word == "-env")
            host.environment = true;
        else if (word == "-run") {
            host.program.assign(argv + i + 1, argv + argc);
            break;
        }
        else
            words += std::string(words.empty() ? "" : " ") + "[" + argv[i] + "]";
    }
    if (!words.empty())
        std::printf("democlient: words %s\n", words.c_str());
    try {
        return run(*port, order, limit, host);
    }
    catch (const std::exception& error) {
        std::printf("democlient: %s\n", error.what());
        return 1;
    }
}
