// A rewrite that fails or is killed part way: the database stays as it was,
// a complete earlier ".new" stays as it was, and nothing partial is left
// under the ".new" name. A killed run may leave its temporary file, which
// is named after the new file ("db.new.XXXXXX").
//
// Writes are made to fail, or the run killed, at chosen byte counts with
// the file size limit: past it a write fails with EFBIG, or, when SIGXFSZ
// keeps its default action, the process is killed by that signal right at
// that write.
#include "testkit/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <string>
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

}  // namespace
