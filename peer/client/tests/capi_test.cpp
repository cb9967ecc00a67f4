// The C interface: its answers from a real peer in the byte order the host
// does not use, and where each kind of failure is reported (the wire number,
// or errno with the handle left usable or not).
#include "operations/operations.hpp"
#include "peerclient.h"
#include "served.hpp"
#include "testkit/files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace peerclient;

// Frees the handle on scope exit. RealPeer's TearDown frees it early and nulls c so the destructor
// is not handed it again.
struct Handle {
    peer_conn* c = peer_conn_new();
    ~Handle() { peer_conn_free(c); }
};

class RealPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(h.c, nullptr);
        // The client's order is the opposite of the host's and matches the served connection, so
        // every word crosses byte-swapped.
        ASSERT_EQ(peer_conn_set_order(h.c, host_order() == ByteOrder::little ? PEER_ORDER_BIG : PEER_ORDER_LITTLE), 0);
        const Connection link = served.connect(other_order(host_order()));
        // dup gives the handle a descriptor of its own, apart from link, which goes out of scope
        // when SetUp returns.
        ASSERT_EQ(peer_conn_attach(h.c, dup(link.fd())), 0);
        std::uint32_t cookie = 0;
        ASSERT_EQ(peer_handshake(h.c, 2, 41, nullptr, &cookie), 0) << peer_conn_errmsg(h.c);
        // The handshake sends 41, and the served peer's cookie must come back as 42.
        EXPECT_EQ(cookie, 42u);
    }
    void TearDown() override
    {
        // The handle is freed before waiting, and the served peer must then exit with status 0.
        peer_conn_free(h.c);
        h.c = nullptr;
        EXPECT_EQ(served.wait().status, 0);
    }

    testkit::TempDir dir;
    peertest::ServedPeer served{DefaultCodeTable(), false};
    Handle h;
};

TEST_F(RealPeer, FilesDirectoriesAndFailures)
{
    const std::string path = dir.file("data");
    // A pattern of i * 7 truncated to a byte, so a lost or reordered chunk changes the comparison.
    std::string bytes(100000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    const int32_t fd = peer_open(h.c, path.c_str(), PEER_O_WRONLY | PEER_O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // peer_write may take fewer bytes than offered; the loop sends the rest and requires progress
    // each pass.
    for (std::size_t at = 0; at < bytes.size();) {
        const int32_t n = peer_write(h.c, fd, bytes.data() + at, bytes.size() - at);
        ASSERT_GT(n, 0);
        at += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(peer_close(h.c, fd), 0);

    struct peer_stat info {};
    ASSERT_EQ(peer_stat(h.c, path.c_str(), &info), 0);
    EXPECT_EQ(info.size, bytes.size());
    EXPECT_EQ(peer_stat(h.c, dir.file("missing").c_str(), &info), -1);
    // A peer-side failure is reported as the peer's wire error number through peer_conn_errnum.
    EXPECT_EQ(peer_conn_errnum(h.c), 2);

    // Pipelined reads hand the whole file over in order.
    const int32_t in = peer_open(h.c, path.c_str(), PEER_O_RDONLY, 0);
    std::string got;
    const auto append = [](const void* data, size_t size, void* out) {
        static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    };
    EXPECT_EQ(peer_read_to_end(h.c, in, append, &got, 3, 4096), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(got, bytes);
    // Descriptor 999 is not open, and the failure comes back as 9, kWireBadDescriptor.
    EXPECT_EQ(peer_read_to_end(h.c, 999, append, &got, 0, 0), -1);
    EXPECT_EQ(peer_conn_errnum(h.c), 9);

    // The end of a directory is 0; a handle that is not open is an error.
    uint32_t handle = 0;
    ASSERT_EQ(peer_opendir(h.c, dir.path().c_str(), &handle), 0);
    std::set<std::string> names;
    char name[256];
    int more = 0;
    // peer_readdir returns 1 for each entry, 0 at the end and -1 on error.
    while ((more = peer_readdir(h.c, handle, name, sizeof name)) == 1)
        names.insert(name);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "data"}));
    EXPECT_EQ(peer_closedir(h.c, handle), 0);
    // After closedir the handle is not open, so the peer reports 9 instead of the end.
    EXPECT_EQ(peer_readdir(h.c, handle, name, sizeof name), -1);
    EXPECT_EQ(peer_conn_errnum(h.c), 9);

    // A buffer too small: errno ERANGE, and the connection goes on.
    ASSERT_EQ(peer_chdir(h.c, dir.path().c_str()), 0);
    char small[4];
    EXPECT_EQ(peer_getcwd(h.c, small, sizeof small), -1);
    // errnum 0 shows the peer reported no error; the short buffer is reported through errno.
    EXPECT_EQ(peer_conn_errnum(h.c), 0);
    EXPECT_EQ(errno, ERANGE);
    char cwd[4096];
    // The same handle works afterwards, so ERANGE did not end the connection.
    ASSERT_EQ(peer_getcwd(h.c, cwd, sizeof cwd), 0);
    EXPECT_EQ(cwd, dir.path());
}

TEST_F(RealPeer, EnvironmentLookupsAndProcesses)
{
    const char* const set[] = {"PEER_C_TEST=yes", nullptr};
    ASSERT_EQ(peer_setenv(h.c, set), 0);
    std::string env(PEER_ENV_MAX, '\0');
    const int32_t size = peer_getenv(h.c, env.data(), env.size());
    ASSERT_GT(size, 0);
    // The NUL in the pattern makes the match end right after "yes".
    EXPECT_NE(env.substr(0, static_cast<std::size_t>(size)).find(std::string("PEER_C_TEST=yes") + '\0'),
              std::string::npos);

    struct peer_passwd user {};
    char buffer[4096];
    ASSERT_EQ(peer_getpwuid(h.c, static_cast<int32_t>(getuid()), &user, buffer, sizeof buffer), 0);
    EXPECT_EQ(user.uid, static_cast<int32_t>(getuid()));
    EXPECT_NE(user.name[0], '\0');
    // An 8-byte buffer cannot hold the entry's strings, so the call fails with ERANGE.
    EXPECT_EQ(peer_getpwuid(h.c, static_cast<int32_t>(getuid()), &user, buffer, 8), -1);
    EXPECT_EQ(errno, ERANGE);

    // A forked peer serves until its _exit; then the first one again.
    const int32_t served_by = peer_getpid(h.c);
    const int32_t child = peer_fork(h.c);
    ASSERT_GT(child, 0);
    // Until the child's exit, requests are answered by the child, so getpid returns its pid.
    EXPECT_EQ(peer_getpid(h.c), child);
    EXPECT_EQ(peer_exit(h.c, 0), 0);
    EXPECT_EQ(peer_getpid(h.c), served_by);
}

// A peer played by the test on the other end of a socket pair.
class FakePeer : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        // ends[0] goes to the handle; the test writes replies on ends[1].
        ASSERT_EQ(peer_conn_attach(h.c, ends[0]), 0);
    }
    void TearDown() override { close(ends[1]); }
    void answer(const Message& reply) { ASSERT_EQ(write(ends[1], reply.data(), reply.size()), static_cast<ssize_t>(reply.size())); }
    // Built in host order because this fixture never sets one. The pid at 4 and a zero word at 8
    // make a 12-byte status reply.
    static Message getpid_reply(std::uint8_t code, std::int32_t pid)
    {
        MessageBuilder b(host_order(), code);
        return b.word(static_cast<std::uint32_t>(pid)).word(0).done();
    }

    int ends[2] = {-1, -1};
    Handle h;
};

TEST_F(FakePeer, ArgumentsThatMakeNoRequestLeaveTheConnectionUsable)
{
    EXPECT_EQ(peer_stat(h.c, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    const std::string long_path(70000, 'a');
    EXPECT_EQ(peer_unlink(h.c, long_path.c_str()), -1);
    EXPECT_EQ(errno, E2BIG);
    // Only one reply is queued. getpid receiving it shows that neither failed call sent a request
    // or read a reply.
    answer(getpid_reply(REQ_GETPID, 4242));
    EXPECT_EQ(peer_getpid(h.c), 4242) << peer_conn_errmsg(h.c);
}

TEST_F(FakePeer, AFailedConnectionIsReportedAndNotUsedAgain)
{
    struct Case {
        const char* what;
        void (*peer)(FakePeer&);
        int error;
    };
    const Case cases[] = {
        {"no reply in time", [](FakePeer&) {}, ETIMEDOUT},
        {"a reply to another request", [](FakePeer& f) { f.answer(getpid_reply(REQ_GETPPID, 1)); }, EPROTO},
        {"the peer gone", [](FakePeer& f) { shutdown(f.ends[1], SHUT_WR); }, ECONNRESET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh handle and socket pair; TearDown closes the previous test
        // end first.
        TearDown();
        peer_conn_free(h.c);
        h.c = peer_conn_new();
        SetUp();
        peer_conn_set_timeout(h.c, 50);
        c.peer(*this);
        // The first call fails with the case's errno, errnum 0 and a message; every later call
        // then fails with ENOTCONN.
        EXPECT_EQ(peer_getpid(h.c), -1);
        EXPECT_EQ(errno, c.error) << peer_conn_errmsg(h.c);
        EXPECT_EQ(peer_conn_errnum(h.c), 0);
        EXPECT_STRNE(peer_conn_errmsg(h.c), "");
        EXPECT_EQ(peer_getpid(h.c), -1);
        EXPECT_EQ(errno, ENOTCONN);
    }
}

TEST(CInterface, DialFailureLeavesTheHandleUnconnected)
{
    // A port that was just free: nothing listens on it.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 from value-initialization, so bind picks a free one, which getsockname
    // reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
    // Closing the probe leaves nothing listening on that port, so the dial is refused.
    close(probe);

    Handle h;
    EXPECT_EQ(peer_conn_dial(h.c, "127.0.0.1", ntohs(address.sin_port)), -1);
    EXPECT_EQ(errno, ECONNREFUSED) << peer_conn_errmsg(h.c);
    EXPECT_EQ(peer_conn_fd(h.c), -1);
    EXPECT_EQ(peer_getpid(h.c), -1);
    EXPECT_EQ(errno, ENOTCONN);
}

}  // namespace
