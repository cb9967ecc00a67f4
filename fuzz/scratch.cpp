/*
 * Gives the fuzzers one private temporary directory per process, plus small file helpers.
 * scratch() creates the directory on its first call under $TMPDIR or /tmp. The function-local
 * static's destructor removes it, with everything inside, at normal exit. in_scratch only joins
 * names onto that path, and the other helpers work on any path. A failure to create the directory,
 * or to open or write a file, aborts the process.
 */
#include "scratch.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzzkit {

namespace {

std::string make_scratch()
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp rewrites the six X's in place, which is why the
    // pattern is a mutable string.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/xtkit-fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

struct Scratch {
    std::string path = make_scratch();
    ~Scratch()
    {
        std::error_code ignored;
        // The error_code overload keeps a failed removal at exit from throwing.
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::string& scratch()
{
    static Scratch s;
    return s.path;
}

std::string in_scratch(const std::string& name) { return scratch() + "/" + name; }

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        std::abort();
    }
    // A zero size skips fwrite, and "wb" has already truncated the file, so an empty file results.
    if (size != 0 && std::fwrite(data, 1, size, f) != size) {
        std::perror(path.c_str());
        std::abort();
    }
    std::fclose(f);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file yields an empty string, the same as an empty file.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void silence_stdout()
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
}

}  // namespace fuzzkit
