// Writes the seed corpus of fuzz_replies: the real peer's answers to the
// sessions of make_peer_seeds, asked in both byte orders in a scratch
// directory. Each reply is a seed of its own (a first byte that picks the
// order and the request, then the reply), and each session's replies one
// more, as a stream.
//   make_reply_seeds <directory>
#include "operations/operations.hpp"
#include "protocol/service.hpp"
#include "sessions.hpp"

#include "connection.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace fuzzseeds;

namespace {

void write_seed(const std::string& path, std::uint8_t pick, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        return;
    }
    std::fputc(pick, f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The replies of a peer served in a child, in the scratch directory, to
// session.
std::vector<std::vector<std::uint8_t>> ask(ByteOrder order, const Session& session, const std::string& scratch)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error("socketpair");
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        // The seeds carry the peer's environment: a small one of their own,
        // not whatever the generator was run with.
        clearenv();
        setenv("HOME", "/home/demo", 1);
        setenv("PATH", "/usr/bin:/bin", 1);
        if (chdir(scratch.c_str()) != 0)
            _exit(1);
        ServicePeer(ends[1], DefaultCodeTable());
        _exit(0);
    }
    close(ends[1]);
    std::vector<std::vector<std::uint8_t>> replies;
    {
        Connection peer(ends[0], order, std::chrono::seconds(10));
        try {
            for (const Message& request : session) {
                peer.send(request);
                replies.push_back(peer.receive().bytes());
            }
        }
        catch (const std::exception& e) {
            // The framing session ends the peer on purpose.
            std::fprintf(stderr, "make_reply_seeds: %s\n", e.what());
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    return replies;
}

}  // namespace

int main(int argc, char** argv)
try {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_reply_seeds <directory>\n");
        return 2;
    }
    const std::string dir = argv[1];
    char scratch[] = "/tmp/make_reply_seeds.XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const struct {
        const char* name;
        Session (*session)(ByteOrder);
    } sessions[] = {{"files", files}, {"paths", paths}, {"environment", environment}};
    for (const ByteOrder o : {ByteOrder::little, ByteOrder::big}) {
        const std::uint8_t pick = (o == ByteOrder::big ? 1 : 0) | 2;
        for (const auto& s : sessions) {
            const std::string base = dir + "/" + s.name + "-" + order_name(o);
            std::vector<std::uint8_t> all;
            int number = 0;
            for (const auto& reply : ask(o, s.session(o), scratch)) {
                write_seed(base + "-" + std::to_string(++number), pick, reply);
                all.insert(all.end(), reply.begin(), reply.end());
            }
            write_seed(base + "-stream", pick, all);
        }
    }
    std::filesystem::remove_all(scratch);
    return 0;
}
catch (const std::exception& e) {
    std::fprintf(stderr, "make_reply_seeds: %s\n", e.what());
    return 1;
}
