// The launcher's standard streams, end to end: a peer must not die of
// SIGPIPE while relaying the remote shell's output, the programs it starts
// get SIGPIPE's default back, and a peer started with descriptors 0-2
// closed still hears what its remote shell writes on standard error.
#include "launched.hpp"
#include "testkit/files.hpp"
#include "testkit/process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

Words operator+(Words words, const Words& more)
{
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

class LauncherStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const std::string& name : {bin(), clients(), records()})
            ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
        std::filesystem::create_symlink(PEER_PROGRAM, bin() + "/qzxt.xclock_peer");
        // The host-based client: the recorder, exiting with status 42.
        std::filesystem::create_symlink(RECORDER_PROGRAM, clients() + "/xclock");
        testkit::write_file(records() + "/xclock.status", "42");
    }
    void TearDown() override { EXPECT_EQ(reaper_.collect(5s), 0) << "processes were left running"; }

    // The remote shell "rsh" on PATH: a shell script.
    void remote_shell(const std::string& script) const
    {
        testkit::write_file(bin() + "/rsh", "#!/bin/sh\n" + script);
        ASSERT_EQ(chmod((bin() + "/rsh").c_str(), 0755), 0);
    }
    Words peer(std::string_view timeout) const
    {
        return {bin() + "/qzxt.xclock_peer", "-p" + clients(), "-t" + std::string(timeout), "--", "w"};
    }
    Words env() const { return {"PATH=" + bin() + ":/usr/bin:/bin", "RECORD_DIR=" + records(), "DISPLAY=localhost:0"}; }
    bool client_ran() const { return testkit::file_exists(records() + "/xclock.argv"); }

    std::string bin() const { return dir_.file("bin"); }
    std::string clients() const { return dir_.file("clients"); }
    std::string records() const { return dir_.file("records"); }

    testkit::TempDir dir_;
    peertest::Subreaper reaper_;
};

// Runs argv with env, its standard output a pipe that nobody reads.
peertest::Ending run_with_unread_output(const Words& argv, const Words& env)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    close(ends[0]);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        signal(SIGPIPE, SIG_DFL);
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(ends[1], 1) < 0 || dup2(null, 2) < 0)
            _exit(126);
        for (const std::string& entry : env)
            putenv(const_cast<char*>(entry.c_str()));
        testkit::exec_or_exit(argv);
    }
    close(ends[1]);
    if (pid < 0)
        throw std::runtime_error("fork");
    setpgid(pid, pid);
    return peertest::wait_for_exit(pid, 10s, -pid);
}

TEST_F(LauncherStreams, UnreadOutputDoesNotEndThePeerAndItsProgramsGetSigpipeBack)
{
    // The remote shell notes its ignored signals, then writes a warning,
    // which the peer relays to its unread standard output and takes for a
    // failed start. The host-based client then writes to that output too.
    remote_shell("grep '^SigIgn' /proc/$$/status >\"$RECORD_DIR/rsh.sigign\"\necho 'rsh: no route'\nexit 0\n");
    testkit::write_file(records() + "/xclock.say", "xclock: hello\n");
    const peertest::Ending end = run_with_unread_output(peer("30"), env());
    ASSERT_FALSE(end.timed_out);
    EXPECT_TRUE(client_ran()) << "the peer did not reach the host-based client";
    // The client, not the peer, is what SIGPIPE ended: it had the default back.
    EXPECT_EQ(end.signal, SIGPIPE);

    const std::string line = testkit::read_file(records() + "/rsh.sigign");
    ASSERT_TRUE(line.starts_with("SigIgn:")) << line;
    const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << "the remote shell inherited an ignored SIGPIPE";
}

TEST_F(LauncherStreams, RemoteShellsErrorsAreHeardWithStandardStreamsClosed)
{
    // With 0-2 closed the relay pipe's write end takes descriptor 2 in the
    // peer; the remote shell must still have it as its standard error.
    remote_shell("echo 'rsh: terminal unknown' >&2\nexit 0\n");
    const testkit::RunResult run = testkit::run(
        Words{"/bin/bash", "-c", "exec \"$0\" \"$@\" <&- >&- 2>&-"} + peer("30"), [&] {
            testkit::RunOptions options;
            options.env = env();
            options.timeout = 10s;
            return options;
        }());
    // Heard, the message is a failed start: the fallback runs at once
    // instead of the peer waiting 30 seconds for a client.
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 42);
    EXPECT_TRUE(client_ran());
}

}  // namespace
