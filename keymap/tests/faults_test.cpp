// A rewrite that fails or is killed part way: the database stays as it was,
// a complete earlier ".new" stays as it was, and nothing partial is left
// under the ".new" name. A killed run may leave its temporary file, which
// is named after the new file ("db.new.XXXXXX").
//
// Writes are made to fail, or the run killed, at chosen byte counts with
// the file size limit: past it a write fails with EFBIG, or, when SIGXFSZ
// keeps its default action, the process is killed by that signal right at
// that write. A real full disk is a small tmpfs, mounted in a mount
// namespace of a child of its own, so that it goes away with the child.
#include "testkit/files.hpp"
#include "testkit/process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kEarlierNew = "a complete new copy from an earlier run\n";

struct Limits {
    rlim_t file_size = RLIM_INFINITY;
    bool killed_at_limit = false;  // else a write past it fails
    bool unprivileged = false;     // run as nobody when started as root
};

struct Outcome {
    int status = -1;  // exit status; -1 when killed
    int signal = 0;
    std::string out;
};

// Runs kbdtool in dir under the limits; stdout is a pipe, so only files
// count against the size limit.
Outcome run_kbdtool(const std::string& dir, const std::vector<std::string>& args, const Limits& l)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        alarm(20);  // survives exec: no run outlives the test
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        const rlimit size{l.file_size, l.file_size};
        setrlimit(RLIMIT_FSIZE, &size);
        signal(SIGXFSZ, l.killed_at_limit ? SIG_DFL : SIG_IGN);
        if (l.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv{const_cast<char*>(KBDTOOL)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KBDTOOL, argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    Outcome o;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0)
        o.out.append(buf, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        o.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        o.signal = WTERMSIG(status);
    return o;
}

std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "db.new" and six letters or digits, as mkstemp makes them.
bool is_temporary(const std::string& name)
{
    const std::string stem = "db.new.";
    return name.size() == stem.size() + 6 && name.starts_with(stem) &&
           std::all_of(name.begin() + static_cast<long>(stem.size()), name.end(),
                       [](unsigned char ch) { return std::isalnum(ch) != 0; });
}

struct Command {
    const char* flag;
    const char* source;
    const char* sample = nullptr;  // the source is this file under samples/
};

// A new keymap (new blocks written, old ones copied) and what strings (the
// what-string block replaced).
const Command kCommands[] = {
    {"-s", "Name: fault_pad 60\nModmap: fault_mm\nMin Keycode: 8\nMax Keycode: 9\n"
           "Columns: 2\nKP_Enter NoSymbol\nKP_Add NoSymbol\n$\n"},
    {"-W", "fault test strings\n"},
};

class RewriteFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        image_ = testkit::read_file(SAMPLES_DIR "/xtkeymap_DB");
    }

    // A fresh directory with the database, the source and an earlier .new.
    std::string prepare(const testkit::TempDir& dir, const Command& c)
    {
        testkit::write_file(dir.file("db"), image_);
        testkit::write_file(dir.file("src"), c.source);
        testkit::write_file(dir.file("db.new"), kEarlierNew);
        return dir.path();
    }

    void expect_untouched(const testkit::TempDir& dir)
    {
        EXPECT_EQ(testkit::read_file(dir.file("db")), image_) << "the database was changed";
        EXPECT_EQ(testkit::read_file(dir.file("db.new")), kEarlierNew)
            << "the earlier .new was replaced by a partial one";
    }

    // The size of the file a run without faults writes.
    std::size_t full_size(const Command& c)
    {
        testkit::TempDir dir;
        const Outcome o = run_kbdtool(prepare(dir, c), {"-k", "db", c.flag, "src"}, {});
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_EQ((files_in(dir.path())), (std::vector<std::string>{"db", "db.new", "src"}));
        return testkit::read_file(dir.file("db.new")).size();
    }

    std::string image_;
};

// Byte counts at which the write stops: before anything, inside the magic,
// inside the directory, in the middle of the blocks, one byte short.
std::vector<rlim_t> stop_points(std::size_t size)
{
    return {0, 1, 23, 30, size / 2, size - 1};
}

TEST_F(RewriteFaults, AFailingWriteLeavesNothingBehind)
{
    for (const Command& c : kCommands) {
        const std::size_t size = full_size(c);
        ASSERT_GT(size, 100u);
        for (rlim_t stop : stop_points(size)) {
            SCOPED_TRACE(std::string(c.flag) + " stopped at byte " + std::to_string(stop));
            testkit::TempDir dir;
            const Outcome o = run_kbdtool(prepare(dir, c), {"-k", "db", c.flag, "src"},
                                          {stop, false, false});
            EXPECT_EQ(o.status, 1);
            EXPECT_NE(o.out.find("Unable to write the file db.new\n"), std::string::npos) << o.out;
            expect_untouched(dir);
            EXPECT_EQ((files_in(dir.path())), (std::vector<std::string>{"db", "db.new", "src"}));
        }
    }
}

TEST_F(RewriteFaults, AKilledRunLeavesOnlyItsNamedTemporary)
{
    for (const Command& c : kCommands) {
        const std::size_t size = full_size(c);
        for (rlim_t stop : stop_points(size)) {
            SCOPED_TRACE(std::string(c.flag) + " killed at byte " + std::to_string(stop));
            testkit::TempDir dir;
            const Outcome o = run_kbdtool(prepare(dir, c), {"-k", "db", c.flag, "src"},
                                          {stop, true, false});
            EXPECT_EQ(o.signal, SIGXFSZ) << "status " << o.status << ": " << o.out;
            expect_untouched(dir);
            std::vector<std::string> left = files_in(dir.path());
            std::erase(left, "db");
            std::erase(left, "db.new");
            std::erase(left, "src");
            ASSERT_EQ(left.size(), 1u);
            EXPECT_TRUE(is_temporary(left[0])) << left[0];
            struct stat st {};
            ASSERT_EQ(stat(dir.file(left[0]).c_str(), &st), 0);
            EXPECT_LE(static_cast<rlim_t>(st.st_size), stop);
        }
    }
}

TEST_F(RewriteFaults, AReadOnlyDirectoryGetsNoNewFile)
{
    for (const Command& c : kCommands) {
        SCOPED_TRACE(c.flag);
        testkit::TempDir top;
        // The scratch directory itself is private; the run may pass through it.
        ASSERT_EQ(chmod(top.path().c_str(), 0711), 0);
        const std::string dir = top.file("ro");
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        testkit::write_file(dir + "/db", image_);
        testkit::write_file(dir + "/src", c.source);
        ASSERT_EQ(chmod(dir.c_str(), 0555), 0);

        const Outcome o = run_kbdtool(dir, {"-k", "db", c.flag, "src"}, {RLIM_INFINITY, false, true});
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.out.find("Unable to create the file db.new"), std::string::npos) << o.out;
        EXPECT_EQ(testkit::read_file(dir + "/db"), image_);
        EXPECT_EQ(files_in(dir), (std::vector<std::string>{"db", "src"}));
        chmod(dir.c_str(), 0755);
    }
}

// --- A real full disk ---

// Where the database lives for one run: a tmpfs with room for size_bytes
// (rounded up to whole pages) and inodes files at most (0: no limit).
struct SmallDisk {
    std::size_t size_bytes;
    unsigned inodes = 0;
};

// What a run on a small disk left: kbdtool's status and output, and the
// files in the tmpfs afterwards with their contents.
struct DiskOutcome {
    bool mounted = false;
    int status = -1;
    std::string out;
    std::map<std::string, std::string> left;

    std::vector<std::string> names() const
    {
        std::vector<std::string> list;
        for (const auto& entry : left)
            list.push_back(entry.first);
        return list;
    }
};

// In the forked child. A user namespace with a mount namespace needs no
// privileges where the system allows them; a mount namespace alone needs
// root. 0 when there is a namespace where mounts stay private.
int enter_mount_namespace()
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    const auto put = [](const char* path, const std::string& text) {
        std::ofstream file(path);
        file << text;
        file.close();
        return static_cast<bool>(file);
    };
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
        if (!put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return -1;
    } else if (unshare(CLONE_NEWNS) != 0) {
        return -1;
    }
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

constexpr int kCannotMount = 77;
constexpr char kCannotMountReason[] =
    "cannot mount a tmpfs here: neither an unprivileged user and mount namespace nor a mount "
    "namespace as root is allowed";

// Mounts the small disk on mount_at in a child of its own, puts the
// database there as "db", runs kbdtool there with args, and copies what it
// printed, its status and the files it left to report.
DiskOutcome run_on_small_disk(const SmallDisk& disk, const std::string& image,
                              const std::vector<std::string>& args, const testkit::TempDir& scratch)
{
    const std::string mount_at = scratch.file("disk");
    const std::string report = scratch.file("report");
    mkdir(mount_at.c_str(), 0755);
    mkdir(report.c_str(), 0755);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        std::string options = "size=" + std::to_string(disk.size_bytes);
        if (disk.inodes != 0)
            options += ",nr_inodes=" + std::to_string(disk.inodes);
        if (enter_mount_namespace() != 0 ||
            mount("tmpfs", mount_at.c_str(), "tmpfs", 0, options.c_str()) != 0)
            _exit(kCannotMount);
        try {
            testkit::write_file(mount_at + "/db", image);
            const int out =
                open((report + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const pid_t tool = fork();
            if (tool == 0) {
                alarm(20);  // not inherited from the parent's, survives exec
                dup2(out, 1);
                if (chdir(mount_at.c_str()) != 0)
                    _exit(126);
                std::vector<std::string> argv{KBDTOOL};
                argv.insert(argv.end(), args.begin(), args.end());
                testkit::exec_or_exit(argv);
            }
            int status = 0;
            waitpid(tool, &status, 0);
            testkit::write_file(report + "/status",
                                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
            mkdir((report + "/left").c_str(), 0755);
            for (const std::string& name : files_in(mount_at))
                testkit::write_file(report + "/left/" + name,
                                    testkit::read_file(mount_at + "/" + name));
        } catch (...) {
            _exit(125);
        }
        _exit(0);
    }
    DiskOutcome o;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return o;
    if (WEXITSTATUS(status) == kCannotMount)
        return o;
    o.mounted = true;
    if (WEXITSTATUS(status) != 0)
        return o;
    o.status = std::stoi(testkit::read_file(report + "/status"));
    o.out = testkit::read_file(report + "/out");
    for (const std::string& name : files_in(report + "/left"))
        o.left[name] = testkit::read_file(report + "/left/" + name);
    return o;
}

const auto kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

std::size_t pages(std::size_t bytes) { return (bytes + kPage - 1) / kPage; }

// Every changing command, each with a source that changes the sample.
const Command kChangingCommands[] = {
    {"-n", "fault_alias 1 fault_mm 8 -1 2\n"},
    {"-s", kCommands[0].source},
    {"-m", nullptr, "/modmaps/pc105.txt"},
    {"-e", nullptr, "/details/pc105.txt"},
    {"-W", "fault test strings\n"},
    {"-w", "appended fault test strings\n"},
};

class FullDisk : public RewriteFaults {
protected:
    // The command's source, outside the small disk, and the copy it writes
    // where there is room.
    void prepare_command(const testkit::TempDir& dir, const Command& c)
    {
        source_ = dir.file("src");
        testkit::write_file(source_, c.sample != nullptr
                                         ? testkit::read_file(SAMPLES_DIR + std::string(c.sample))
                                         : c.source);
        testkit::TempDir room;
        testkit::write_file(room.file("db"), image_);
        const Outcome o = run_kbdtool(room.path(), {"-k", "db", c.flag, source_}, {});
        ASSERT_EQ(o.status, 0) << c.flag << ": " << o.out;
        complete_ = testkit::read_file(room.file("db.new"));
        ASSERT_NE(complete_, image_);
    }

    DiskOutcome run(const Command& c, const SmallDisk& disk, const testkit::TempDir& dir)
    {
        return run_on_small_disk(disk, image_, {"-k", "db", c.flag, source_}, dir);
    }

    std::string source_;
    std::string complete_;
};

TEST_F(FullDisk, ARewriteThatCannotFitLeavesTheDatabaseAlone)
{
    for (const Command& c : kChangingCommands) {
        testkit::TempDir dir;
        ASSERT_NO_FATAL_FAILURE(prepare_command(dir, c));
        const std::size_t db_pages = pages(image_.size());
        const std::size_t copy_pages = pages(complete_.size());
        // Room for the whole copy: the disk itself is no obstacle, so the
        // runs below fail for want of space alone.
        {
            SCOPED_TRACE(std::string(c.flag) + " with room for the copy");
            DiskOutcome o = run(c, {(db_pages + copy_pages) * kPage}, dir);
            if (!o.mounted)
                GTEST_SKIP() << kCannotMountReason;
            EXPECT_EQ(o.status, 0) << o.out;
            EXPECT_EQ(o.names(), (std::vector<std::string>{"db", "db.new"}));
            EXPECT_EQ(o.left["db.new"], complete_);
        }
        // No room at all (the first write fails), one page (a write in the
        // middle), one page short of the copy (the last bytes).
        for (std::size_t room : {std::size_t{0}, std::size_t{1}, copy_pages - 1}) {
            SCOPED_TRACE(std::string(c.flag) + " with room for " + std::to_string(room) + " of " +
                         std::to_string(copy_pages) + " pages");
            testkit::TempDir run_dir;
            DiskOutcome o = run(c, {(db_pages + room) * kPage}, run_dir);
            ASSERT_TRUE(o.mounted);
            EXPECT_EQ(o.status, 1);
            EXPECT_NE(o.out.find("Unable to write the file db.new\n"), std::string::npos) << o.out;
            EXPECT_EQ(o.names(), (std::vector<std::string>{"db"}));
            EXPECT_EQ(o.left["db"], image_) << "the database was changed";
        }
    }
}

// A disk with no inode left: the temporary file cannot be created.
TEST_F(FullDisk, NoInodeLeftForTheCopy)
{
    for (const Command& c : kChangingCommands) {
        SCOPED_TRACE(c.flag);
        testkit::TempDir dir;
        ASSERT_NO_FATAL_FAILURE(prepare_command(dir, c));
        // Its root directory and the database take both.
        DiskOutcome o = run(c, {(pages(image_.size()) + pages(complete_.size())) * kPage, 2}, dir);
        if (!o.mounted)
            GTEST_SKIP() << kCannotMountReason;
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.out.find("Unable to create the file db.new"), std::string::npos) << o.out;
        EXPECT_EQ(o.names(), (std::vector<std::string>{"db"}));
        EXPECT_EQ(o.left["db"], image_) << "the database was changed";
    }
}

}  // namespace
