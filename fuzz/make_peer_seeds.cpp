// Writes the seed corpus of fuzz_peer: short sessions of every family the
// fuzzer may run, in both byte orders.
//   make_peer_seeds <directory>
#include "sessions.hpp"

#include <cstdio>
#include <string>
#include <vector>

using namespace peerclient;
using namespace fuzzseeds;

namespace {

void write_seed(const std::string& path, const Session& session)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        return;
    }
    for (const Message& m : session)
        std::fwrite(m.data(), 1, m.size(), f);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_peer_seeds <directory>\n");
        return 2;
    }
    const std::string dir = argv[1];
    for (ByteOrder o : {ByteOrder::little, ByteOrder::big}) {
        const std::string order = order_name(o);
        write_seed(dir + "/files-" + order, files(o));
        write_seed(dir + "/paths-" + order, paths(o));
        write_seed(dir + "/environment-" + order, environment(o));
        write_seed(dir + "/framing-" + order, framing(o));
    }
    return 0;
}
