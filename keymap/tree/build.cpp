// kbdtree build: the database a source tree's manifest makes, run by run
// through kbdtool's own commands, in a scratch directory beside the
// database; only a database every run made is put in place.
#include "commands/commands.hpp"
#include "database/database.hpp"
#include "tree/manifest.hpp"
#include "tree/messages.hpp"
#include "tree/tree.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr struct {
    char option;
    int (*run)(const char* database, const char* source);
} commands[] = {
    {'s', add_keymaps},
    {'n', add_to_name_table},
    {'m', add_to_modmap_table},
    {'e', add_details},
    {'W', [](const char* database, const char* source) { return add_whats(database, source, 0); }},
};

bool read_whole(const std::string& path, std::string& text)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::array<char, 65536> buf;
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buf.data(), static_cast<std::size_t>(n));
    }
    const int saved = errno;
    close(fd);
    errno = saved;
    return n == 0;
}

bool write_all_to(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The files of one run, one after another, as one source: a pipe that a
// thread fills and the command reads under a /dev/fd name, so that a run
// of thousands of files costs no copy of them. A file that does not end
// its last line gets the newline, so that the next one starts a line.
class Feeder {
public:
    explicit Feeder(const std::vector<std::string>& paths) : paths_(paths) {}
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;
    ~Feeder() { finish(); }

    bool start()
    {
        if (pipe2(ends_.data(), O_CLOEXEC) != 0)
            return false;
        fcntl(ends_[1], F_SETPIPE_SZ, 1 << 20);  // fewer rounds; the default serves too
        thread_ = std::thread([this] { feed(); });
        return true;
    }
    std::string source() const { return "/dev/fd/" + std::to_string(ends_[0]); }

    // After the command: true when every file went through whole. A
    // command that stopped reading early ends the feeding too.
    bool finish()
    {
        if (ends_[0] >= 0)
            close(ends_[0]);
        ends_[0] = -1;
        if (thread_.joinable())
            thread_.join();
        return failed_.empty();
    }
    const std::string& failed() const { return failed_; }
    int error() const { return error_; }

private:
    void feed()
    {
        for (const auto& path : paths_)
            if (!feed_file(path)) {
                failed_ = path;
                error_ = errno;
                break;
            }
        close(ends_[1]);
    }

    // Spliced: the file's pages go into the pipe without a copy through
    // this process.
    bool feed_file(const std::string& path)
    {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        char last = '\n';
        bool ok = true;
        for (loff_t at = 0;;) {
            const ssize_t n = splice(fd, &at, ends_[1], nullptr, 1 << 20, SPLICE_F_MOVE);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EINVAL)
                ok = copy_rest(fd, at, last);  // a file system that cannot splice
            else if (n > 0)
                continue;
            else if (n < 0 || (at > 0 && pread(fd, &last, 1, at - 1) != 1))
                ok = false;
            break;
        }
        const int saved = errno;
        close(fd);
        errno = saved;
        return ok && (last == '\n' || write_all_to(ends_[1], "\n", 1));
    }

    bool copy_rest(int fd, loff_t at, char& last)
    {
        std::array<char, 65536> buf;
        for (;;) {
            const ssize_t n = pread(fd, buf.data(), buf.size(), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n == 0;
            last = buf[static_cast<std::size_t>(n) - 1];
            if (!write_all_to(ends_[1], buf.data(), static_cast<std::size_t>(n)))
                return false;
            at += n;
        }
    }

    const std::vector<std::string>& paths_;
    std::array<int, 2> ends_{-1, -1};
    std::thread thread_;
    std::string failed_;
    int error_ = 0;
};

// Runs a command with its messages sent nowhere: the creation of the empty
// database announces a missing one.
int quietly(int (*run)(const char*, const char*), const char* database, const char* source)
{
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0) {
        for (int fd : {saved, null})
            if (fd >= 0)
                close(fd);
        return run(database, source);
    }
    const int result = run(database, source);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null);
    return result;
}

class Builder {
public:
    Builder(std::string tree, std::string database) : tree_(std::move(tree)), target_(std::move(database)) {}
    ~Builder() { clean(); }
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    bool load_manifest();
    bool build();

private:
    bool fail(const char* why)
    {
        std::printf(treemsg::cant_build, target_.c_str(), why);
        return false;
    }
    bool run(const Run& run);
    bool take_new();
    void clean()
    {
        if (scratch_.empty())
            return;
        unlink((db_ + ".new").c_str());
        unlink(db_.c_str());
        rmdir(scratch_.c_str());
        scratch_.clear();
    }

    std::string tree_, target_;
    std::vector<Run> runs_;
    std::string scratch_, db_;
};

bool Builder::load_manifest()
{
    const std::string path = tree_ + '/' + manifest_name;
    std::string text;
    if (!read_whole(path, text)) {
        std::printf(treemsg::cant_read, path.c_str(), std::strerror(errno));
        return false;
    }
    int line = 0;
    const char* why = nullptr;
    auto runs = read_manifest(text, line, why);
    if (!runs) {
        std::printf(treemsg::manifest_line, path.c_str(), line, why);
        return false;
    }
    runs_ = std::move(*runs);
    // Every file is there before anything runs.
    for (const auto& r : runs_)
        for (const auto& f : r.files) {
            struct stat st;
            const std::string file = tree_ + '/' + f;
            if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                std::printf(treemsg::cant_read, file.c_str(),
                            std::strerror(errno == 0 || S_ISDIR(st.st_mode) ? EISDIR : errno));
                return false;
            }
        }
    return true;
}

// The database in the scratch directory takes its new file's place.
bool Builder::take_new()
{
    unload_database();
    return std::rename((db_ + ".new").c_str(), db_.c_str()) == 0 || fail(std::strerror(errno));
}

bool Builder::run(const Run& r)
{
    int (*command)(const char*, const char*) = nullptr;
    for (const auto& c : commands)
        if (c.option == r.option)
            command = c.run;
    std::vector<std::string> paths;
    for (const auto& f : r.files)
        paths.push_back(tree_ + '/' + f);
    bool ok;
    if (paths.size() == 1) {
        ok = command(db_.c_str(), paths[0].c_str());
    } else {
        Feeder feeder(paths);
        if (!feeder.start())
            return fail(std::strerror(errno));
        ok = command(db_.c_str(), feeder.source().c_str());
        if (!feeder.finish() && ok) {
            std::printf(treemsg::cant_read, feeder.failed().c_str(), std::strerror(feeder.error()));
            ok = false;
        }
    }
    if (!ok) {
        std::fflush(stdout);
        std::string files = r.files[0];
        if (r.files.size() > 1)
            files += " (and " + std::to_string(r.files.size() - 1) + " more)";
        std::printf(treemsg::run_failed, r.option, files.c_str());
        return false;
    }
    return take_new();
}

bool Builder::build()
{
    std::string scratch = target_ + ".kbdtree.XXXXXX";
    if (!mkdtemp(scratch.data()))
        return fail(std::strerror(errno));
    scratch_ = scratch;
    db_ = scratch_ + "/db";
    // Every run writes all it is given: nothing stops at 200 records.
    new_records_per_run = std::numeric_limits<std::size_t>::max();
    // From nothing: kbdtool -s with an empty source makes an empty database.
    if (!quietly(add_keymaps, db_.c_str(), "/dev/null"))
        return fail("kbdtool -s cannot make an empty database");
    if (!take_new())
        return false;
    for (const auto& r : runs_)
        if (!run(r))
            return false;
    if (std::rename(db_.c_str(), target_.c_str()) != 0)
        return fail(std::strerror(errno));
    return true;
}

}  // namespace

int build_tree(const char* directory, const char* database)
{
    Builder b(directory, database);
    return b.load_manifest() && b.build() ? 1 : 0;
}
