// A database another program changes while kbdtool runs: cut short,
// written over in place (as cp does) or replaced. A command either gives
// what the database it loaded gives, or fails with a message and leaves
// nothing behind; it is never killed by a signal.
//
// The change is made at a known moment: a changing command waits for its
// source on a FIFO, which it opens only once the database is loaded, and a
// listing waits for the test to read what it prints.
#include "compile.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string kChanged = "\"db\" changed while kbdtool was reading it!";

// several_devices() with thousands of aliases more, so that the key device
// name table takes more than one piece of a listing and the tables behind
// it lie pages past the first, and with a modmap table a rewrite does not
// copy but writes afresh from the loaded maps.
std::string big_database()
{
    auto db = fixtures::several_devices();
    for (int i = 0; i < 6000; ++i)
        db.names->push_back({1, 8, 10, 2, "alias" + std::to_string(i), "usmm"});
    return fixtures::with_unused_pool_byte(db.image(), KID_MODMAPS);
}

struct Outcome {
    int status = -1;  // -1 when killed
    int signal = 0;
    std::string out;
};

// kbdtool running in dir, its standard output a pipe the test reads.
class Running {
public:
    Running(const testkit::TempDir& dir, std::vector<std::string> args)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            alarm(20);  // survives exec: no run outlives the test
            if (chdir(dir.path().c_str()) != 0)
                _exit(126);
            args.insert(args.begin(), KBDTOOL);
            testkit::exec_or_exit(args);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }

    bool started() const { return pid_ > 0 && out_ >= 0; }

    // Still running (reaps it when not).
    bool alive()
    {
        if (!reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_)
            reaped_ = true;
        return !reaped_;
    }

    // Reads what it prints until it has printed something.
    bool read_some()
    {
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0)
            return false;
        out_text_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    Outcome finish()
    {
        while (read_some()) {
        }
        if (!reaped_)
            waitpid(pid_, &status_, 0);
        reaped_ = true;
        Outcome o;
        o.out = out_text_;
        if (WIFEXITED(status_))
            o.status = WEXITSTATUS(status_);
        else if (WIFSIGNALED(status_))
            o.signal = WTERMSIG(status_);
        return o;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::string out_text_;
};

// Opens the FIFO for writing once kbdtool opens it for reading, which it
// does when it has loaded the database; -1 when it never does.
int open_when_reader_waits(const std::string& fifo, Running& kbdtool)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, 0);
            return fd;
        }
        if (errno != ENXIO || !kbdtool.alive() || std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// What another program does to the database "db" in dir.
struct Change {
    const char* what;
    void (*make)(const testkit::TempDir& dir);
};

const std::string& other_database()
{
    static const std::string image = fixtures::several_devices().image();
    return image;
}

const Change kChanges[] = {
    {"cut short", [](const testkit::TempDir& dir) { ASSERT_EQ(truncate(dir.file("db").c_str(), 100), 0); }},
    {"written over in place",
     [](const testkit::TempDir& dir) {
         // As cp does: the same file, emptied and written again.
         const int fd = open(dir.file("db").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         const std::string& image = other_database();
         EXPECT_EQ(write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
         close(fd);
     }},
    {"replaced",
     [](const testkit::TempDir& dir) {
         testkit::write_file(dir.file("other"), other_database());
         ASSERT_EQ(rename(dir.file("other").c_str(), dir.file("db").c_str()), 0);
     }},
};

struct Command {
    const char* flag;
    std::string source;
};

std::string modmap_source(const std::string& name)
{
    std::string text = testkit::read_file(SAMPLES_DIR "/modmaps/pc105.txt");
    const std::string old_name = "Modmap name: pc105_mm";
    text.replace(text.find(old_name), old_name.size(), "Modmap name: " + name);
    return text;
}

// Every changing command, each changing the database.
const std::vector<Command>& commands()
{
    static const std::vector<Command> list{
        {"-n", "new_alias 1 usmm 8 10 2\n"},
        {"-s", "Name: new_pad 60\nModmap: usmm\nMin Keycode: 8\nMax Keycode: 9\n"
               "Columns: 2\nKP_Enter NoSymbol\nKP_Add NoSymbol\n$\n"},
        {"-m", modmap_source("usmm")},  // overwrites a loaded modmap
        {"-e", testkit::read_file(SAMPLES_DIR "/details/pc105.txt")},
        {"-W", "new strings\n"},
        {"-w", "appended strings\n"},
    };
    return list;
}

// Runs the command on image with its source coming through a FIFO, and
// makes change (none: nothing) while the command waits for the source.
Outcome run_with_change(const testkit::TempDir& dir, const std::string& image, const Command& c,
                        const std::function<void(const testkit::TempDir&)>& change)
{
    testkit::write_file(dir.file("db"), image);
    if (mkfifo(dir.file("src").c_str(), 0600) != 0) {
        ADD_FAILURE() << "mkfifo: " << errno;
        return {};
    }
    Running kbdtool(dir, {"-k", "db", c.flag, "src"});
    if (!kbdtool.started()) {
        ADD_FAILURE() << "cannot start kbdtool";
        return {};
    }
    const int fifo = open_when_reader_waits(dir.file("src"), kbdtool);
    if (fifo < 0) {
        Outcome o = kbdtool.finish();
        ADD_FAILURE() << "kbdtool never opened its source: " << o.out;
        return o;
    }
    if (change)
        change(dir);
    // A command that reads the database again before its source (-w reads
    // the old what strings) may have given up already: its source then
    // goes nowhere, which a test that ignores SIGPIPE survives.
    const auto old_pipe_action = signal(SIGPIPE, SIG_IGN);
    (void)!write(fifo, c.source.data(), c.source.size());
    signal(SIGPIPE, old_pipe_action);
    close(fifo);
    return kbdtool.finish();
}

TEST(Concurrent, AChangingCommandRefusesADatabaseChangedUnderIt)
{
    const std::string image = big_database();
    for (const Command& c : commands()) {
        // What the command gives when nothing happens meanwhile.
        auto plain = fixtures::compile(image, c.flag, c.source);
        ASSERT_EQ(plain->result.status, 0) << c.flag << ": " << plain->result.out;
        {
            SCOPED_TRACE(std::string(c.flag) + ", database left alone");
            testkit::TempDir dir;
            const Outcome o = run_with_change(dir, image, c, nullptr);
            EXPECT_EQ(o.status, 0) << o.out;
            EXPECT_EQ(o.out, plain->result.out);
            EXPECT_EQ(testkit::read_file(dir.file("db.new")), plain->new_file());
        }
        for (const Change& change : kChanges) {
            SCOPED_TRACE(std::string(c.flag) + ", database " + change.what);
            testkit::TempDir dir;
            const Outcome o = run_with_change(dir, image, c, change.make);
            EXPECT_EQ(o.signal, 0) << o.out;
            EXPECT_EQ(o.status, 1) << o.out;
            EXPECT_NE(o.out.find(kChanged), std::string::npos) << o.out;
            EXPECT_EQ(fixtures::files_in(dir.path()), (std::vector<std::string>{"db", "src"}));
        }
    }
}

TEST(Concurrent, AListingOfADatabaseCutShortEndsWithTheReason)
{
    const std::string image = big_database();
    for (const char* flag : {"-l", "-L"}) {
        SCOPED_TRACE(flag);
        testkit::TempDir dir;
        testkit::write_file(dir.file("db"), image);
        Running kbdtool(dir, {"-k", "db", flag});
        ASSERT_TRUE(kbdtool.started());
        // Its first lines mean the database is loaded; it then waits for
        // the test to read more long before it has listed every name.
        ASSERT_TRUE(kbdtool.read_some());
        ASSERT_EQ(truncate(dir.file("db").c_str(), 100), 0);
        const Outcome o = kbdtool.finish();
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(o.out.ends_with(kChanged + "\n")) << o.out.substr(o.out.size() - std::min<std::size_t>(o.out.size(), 200));
        EXPECT_NE(o.out.find("alias100 "), std::string::npos) << "the listing stopped before the change";
    }
}

}  // namespace
