// Any bytes as what a client sends on its connection: the request loop
// reads them from one end of a socketpair, in whichever byte order the
// opening message shows, and answers into the other, which a second thread
// drains.
//
// Confinement: the process- and identity-changing requests and the name
// resolver's are left out (an excluded code ends the service as an unknown
// one would); every '/' in a request becomes '_' and ".." becomes "._", so
// paths stay inside the scratch directory; a descriptor the harness holds
// is never handed to an operation.
#include "operations/operations.hpp"
#include "protocol/codes.hpp"
#include "protocol/message.hpp"
#include "scratch.hpp"
#include "protocol/service.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <unistd.h>

extern char** environ;

extern "C" {
extern std::jmp_buf* fuzz_exit_jump;
extern pthread_t fuzz_exit_thread;
extern int fuzz_exit_status;
}

namespace {

constexpr std::string_view kExcluded[] = {
    "forknexec", "fork",    "execve", "execvp", "_exit", "peerpipe",      "setpgid",
    "setsid",    "waitpid", "kill",   "setuid", "setgid", "threaded", "gethostbyname",
    "gethostbyaddr",
};
// Requests whose words at these offsets are descriptors.
struct FdWords {
    std::string_view name;
    std::array<std::size_t, 2> offsets;
};
constexpr FdWords kFdWords[] = {
    {"read", {4, 0}},  {"write", {4, 0}},  {"lseek", {4, 0}},     {"close", {4, 0}},
    {"fstat", {4, 0}}, {"fchmod", {4, 0}}, {"fsync", {4, 0}},     {"ftruncate", {4, 0}},
    {"dup2", {4, 8}},
};

CodeTable guarded;
std::array<Operation, kCodeCount> originals{};
std::array<std::array<std::size_t, 2>, kCodeCount> fd_words{};
std::set<int> held;  // descriptors open before the run, and the client's end
int scratch_fd = -1;
std::vector<char*> first_environment;  // as the process started
// The peer keeps every string setenv installs for the life of the process;
// past this many bytes a setenv ends the service instead, so that a long
// run's memory stays bounded.
constexpr std::size_t kSetenvBudget = std::size_t{32} << 20;
std::size_t setenv_bytes = 0;
std::uint8_t setenv_code = 0;

std::set<int> open_descriptors()
{
    std::set<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        std::abort();
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own)
            fds.insert(fd);
    }
    closedir(dir);
    return fds;
}

void confine(PeerRequest& request)
{
    const std::size_t end = std::min<std::size_t>(request.length(), kMessageSize);
    auto bytes = request.bytes();
    for (std::size_t i = kHeaderSize; i < end; ++i) {
        if (bytes[i] == '/')
            bytes[i] = '_';
        else if (bytes[i] == '.' && i + 1 < end && bytes[i + 1] == '.')
            bytes[i + 1] = '_';
    }
    for (std::size_t offset : fd_words[request.code()])
        if (offset != 0 && held.count(request.sword(offset)) != 0)
            request.set_word(offset, 0xffffffffu);
}

// Every reply an operation leaves must be one the loop can send whole:
// nothing, or a header and at most the buffer, under the request's code.
void guard(int fd, PeerRequest& request, PeerReply& reply)
{
    confine(request);
    const std::uint8_t code = request.code();
    if (code == setenv_code) {
        setenv_bytes += request.length();
        if (setenv_bytes > kSetenvBudget)
            std::exit(0);
    }
    originals[code](fd, request, reply);
    const std::size_t length = reply.length();
    if ((length != 0 && length < kHeaderSize) || length > kMessageSize || reply.code() != code) {
        std::fprintf(stderr, "fuzz_peer: request %u left a reply of length %zu, code %u\n", code,
                     length, reply.code());
        std::abort();
    }
}

void build_table()
{
    guarded = DefaultCodeTable();
    for (std::size_t code = 0; code < guarded.size(); ++code) {
        CodeEntry& entry = guarded[code];
        if (entry.operation == nullptr)
            continue;
        if (std::find(std::begin(kExcluded), std::end(kExcluded), entry.name) !=
            std::end(kExcluded)) {
            entry.operation = nullptr;
            continue;
        }
        for (const FdWords& f : kFdWords)
            if (f.name == entry.name)
                fd_words[code] = f.offsets;
        if (entry.name == "setenv")
            setenv_code = static_cast<std::uint8_t>(code);
        if (entry.name != "connection") {
            originals[code] = entry.operation;
            entry.operation = guard;
        }
    }
}

// The client: sends the input, reads and drops every reply, and half-closes
// once all is sent, until the service's end is closed.
void client(int fd, const std::uint8_t* data, std::size_t size)
{
    static thread_local std::array<char, 1 << 16> sink;
    std::size_t sent = 0;
    bool shut = false;
    for (;;) {
        if (sent >= size && !shut) {
            shutdown(fd, SHUT_WR);
            shut = true;
        }
        pollfd p{fd, static_cast<short>(POLLIN | (shut ? 0 : POLLOUT)), 0};
        if (poll(&p, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(fd, sink.data(), sink.size());
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                return;
        }
        if (!shut && (p.revents & POLLOUT)) {
            const ssize_t n = send(fd, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                sent = size;
        }
    }
}

// Removes everything below dir, whatever the modes the client left.
void empty_directory(int dir_fd)
{
    DIR* dir = fdopendir(dup(dir_fd));
    if (dir == nullptr)
        return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            fchmodat(dir_fd, name.c_str(), 0700, 0);
            const int sub = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (sub >= 0) {
                empty_directory(sub);
                close(sub);
            }
            unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(dir_fd, name.c_str(), 0);
        }
    }
    closedir(dir);
}

// Closes the directory streams the client left open, through the service's
// own closedir, so its table starts empty for the next input.
void close_directories()
{
    static PeerRequest request;
    static PeerReply reply;
    int misses = 0;
    for (std::uint32_t handle = 1; misses < 64; ++handle) {
        request.set_length(8);
        request.set_code(REQ_CLOSEDIR);
        request.set_word(4, handle);
        ProcessRequest(-1, request, reply, guarded);
        misses = reply.sword(4) == 0 ? 0 : misses + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    signal(SIGPIPE, SIG_IGN);
    build_table();
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        first_environment.push_back(*entry);
    scratch_fd = open(fuzzkit::scratch().c_str(), O_RDONLY | O_DIRECTORY);
    if (scratch_fd < 0 || fchdir(scratch_fd) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    held = open_descriptors();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        std::abort();
    held.insert(sv[1]);
    std::thread writer(client, sv[1], data, size);

    swaprequest = 0;
    static std::jmp_buf jump;
    fuzz_exit_thread = pthread_self();
    if (setjmp(jump) == 0) {
        fuzz_exit_jump = &jump;
        ServicePeer(sv[0], guarded);
    }
    fuzz_exit_jump = nullptr;

    close_directories();
    for (int fd : open_descriptors())
        if (held.count(fd) == 0)
            close(fd);
    writer.join();
    close(sv[1]);
    if (fchdir(scratch_fd) != 0)
        std::abort();
    empty_directory(scratch_fd);
    // Each input starts from the environment the process started with.
    clearenv();
    for (char* entry : first_environment)
        putenv(entry);
    return 0;
}
