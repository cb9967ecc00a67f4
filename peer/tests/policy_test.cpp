// Least privilege through a real peer: which requests each mode refuses
// (none, -R, an allow list, a deny list), what a refused request is
// answered, that it changes nothing on disk, that its body is consumed and
// the service goes on; and, in normal mode, that the modes hold in the copy
// that REQ_FORK makes and in the parent that takes the connection back.
#include "launched.hpp"
#include "testkit/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace peerclient;
using peertest::Launched;
using Strings = std::vector<std::string>;

constexpr std::int32_t kWireEperm = 1, kWireEnoent = 2, kWireEchild = 10, kWireEacces = 13,
                       kWireEconnrefused = 61;

// A reply's length and the words that are not 0.
struct Shape {
    std::uint16_t length;
    std::vector<std::pair<std::size_t, std::int32_t>> words;
};

// What a refused request is answered: the reply a failure of it has.
const Shape kStatus{12, {{4, -1}, {8, kWireEacces}}};
const Shape kNoHandle{12, {{8, kWireEacces}}};
const Shape kFileStatus{52, {{4, -1}, {8, kWireEacces}}};
const Shape kFileSystem{48, {{4, -1}, {8, kWireEacces}}};
const Shape kTime{28, {{4, -1}, {8, kWireEacces}}};
const Shape kNoChild{16, {{4, -1}, {8, kWireEacces}}};
const Shape kNoHost{24, {{4, -1}}};
const Shape kNoId{8, {{4, -1}}};
const Shape kNoEnvironment{8, {}};
const Shape kHeaderOnly{4, {}};
const Shape kNoName{68, {}};

::testing::AssertionResult has_shape(const Reply& reply, const Shape& shape)
{
    // Both the bytes actually received and the length the reply declares must equal the shape's
    // length, so a reply whose header disagrees with its body fails as well.
    if (reply.bytes().size() != shape.length || reply.length() != shape.length)
        return ::testing::AssertionFailure() << "length " << reply.bytes().size();
    // Every 4-byte word after the header is checked. For kStatus, with length 12, that means
    // offset 4 must hold -1 and offset 8 must hold kWireEacces.
    for (std::size_t offset = 4; offset + 4 <= shape.length; offset += 4) {
        // Any word the shape does not list must read 0. If an offset is listed twice, the later
        // pair wins.
        std::int32_t expected = 0;
        for (const auto& [at, value] : shape.words)
            expected = at == offset ? value : expected;
        if (reply.sword(offset) != expected)
            return ::testing::AssertionFailure() << "word at " << offset << " is " << reply.sword(offset);
    }
    return ::testing::AssertionSuccess();
}

// Everything about the tree below root that a request could change: each
// entry's name, type and permissions, link count, size, and its contents or
// link text.
std::set<std::string> snapshot(const std::string& root)
{
    // The snapshot is a std::set, so two snapshots compare equal regardless of the order in which
    // the directory iterator visits entries.
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string path = entry.path();
        struct stat status {};
        // lstat describes a symlink itself rather than its target, so a changed link text or a
        // replaced link shows up.
        lstat(path.c_str(), &status);
        // The mode carries both the type and the permission bits, so chmod and fchmod show up. The
        // link count makes a new hard link visible on the original file as well.
        std::string line = path + " " + std::to_string(status.st_mode) + " " + std::to_string(status.st_nlink) +
                           " " + std::to_string(status.st_size);
        if (S_ISREG(status.st_mode))
            line += " " + testkit::read_file(path);
        if (S_ISLNK(status.st_mode))
            line += " -> " + std::filesystem::read_symlink(entry.path()).string();
        entries.insert(line);
    }
    return entries;
}

// A loopback port on which nobody listens: bound but never listening.
class ClosedPort {
public:
    // The address is zeroed, so bind asks for port 0 on loopback and the kernel picks a free port.
    // getsockname then reads that port back. The socket stays bound for the object's lifetime,
    // which keeps the port taken while nothing accepts on it.
    ClosedPort() : fd_(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback port");
        port_ = ntohs(address.sin_port);
    }
    // Copying is deleted, so exactly one object owns and closes the descriptor.
    ~ClosedPort() { close(fd_); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    // The port is kept as an int32 because the peerpipe row passes it straight into req::peerpipe.
    std::int32_t port() const { return port_; }

private:
    int fd_;
    std::int32_t port_ = 0;
};

// Per-test state shared by every row's request builder and served check. It is built once, and the
// rows read and update it in table order.
struct Session {
    ByteOrder order;
    // This is a reference, so the fixture's TempDir must outlive the Session.
    const testkit::TempDir& dir;
    pid_t peer;
    std::int32_t closed_port;
    // Only the first row's served check writes this field. It stays -1 if that open is not served,
    // and later rows such as read, lseek, fstat, fsync, fchmod and ftruncate then name descriptor
    // -1.
    std::int32_t fd = -1;  // "file", opened read-only by the first request
    std::string path(const std::string& name) const { return dir.file(name); }
};

struct Row {
    // The name must match both the peer's "Request: <name> refused" log line and the names used in
    // the mode expectations. Seven rows share "open".
    const char* name;   // as -v logs it
    bool changes_host;  // refused by -R
    // The request is built when it is sent rather than when the table is made, so it can use the
    // descriptor that an earlier row stored in the Session.
    std::function<Message(const Session&)> request;
    Shape refusal;
    // Whether the reply shows that the request was carried out.
    std::function<bool(const Reply&, Session&)> served;
};

// The expected Status copies errnum from the reply itself, so only a result of 0 is required and
// the error word may hold anything.
bool succeeded(const Reply& reply, Session&)
{
    return reply.status() == Status{0, reply.status().errnum};
}

// Used where the host itself fails the request. A served request is then told apart from a policy
// refusal by its errnum, which differs from kWireEacces.
std::function<bool(const Reply&, Session&)> fails_with(std::int32_t errnum)
{
    return [errnum](const Reply& reply, Session&) { return reply.status() == Status{-1, errnum}; };
}

// Any non-negative result counts as a descriptor, including 0.
bool gave_descriptor(const Reply& reply, Session&)
{
    return reply.status().result >= 0;
}

// If a refused write left its 1000-byte body unread, those bytes would be parsed as the next
// request and every later row's reply would be wrong. When served, the write must report all 1000
// bytes written.
const std::string kWritten(1000, 'w');  // a body that must be consumed whole when refused

// In the order they are sent. Served, the last one leaves the connection to
// the copy of the peer whose exec failed.
const std::vector<Row>& rows()
{
    // The table is built once, on the first call, and the order matters. For example, fstat
    // expects size 9 ("contents\n"), so it must come before truncate empties "file". Read expects
    // "cont" because it runs at offset 0, right after the first open.
    static const std::vector<Row> table = {
        {"open", false, [](const Session& s) { return req::open(s.order, kWireReadOnly, 0, s.path("file")); },
         kStatus,
         [](const Reply& reply, Session& s) {
             // Storing the descriptor here is what lets the later rows use it. The check passes
             // only for a non-negative result.
             s.fd = reply.status().result;
             return s.fd >= 0;
         }},
        {"read", false, [](const Session& s) { return req::read(s.order, s.fd, 4); }, kStatus,
         [](const Reply& reply, Session&) { return reply.read().data == "cont"; }},
        {"write", false, [](const Session& s) { return req::write(s.order, 1, kWritten); }, kStatus,
         [](const Reply& reply, Session&) { return reply.status().result == static_cast<int>(kWritten.size()); }},
        {"open", true, [](const Session& s) { return req::open(s.order, kWireWriteOnly, 0, s.path("file")); },
         kStatus, gave_descriptor},
        {"open", true, [](const Session& s) { return req::open(s.order, kWireReadWrite, 0, s.path("file")); },
         kStatus, gave_descriptor},
        {"open", true, [](const Session& s) { return req::open(s.order, kWireCreate, 0644, s.path("created")); },
         kStatus, gave_descriptor},
        {"open", true, [](const Session& s) { return req::open(s.order, kWireTruncate, 0, s.path("truncated")); },
         kStatus, gave_descriptor},
        {"open", true, [](const Session& s) { return req::open(s.order, kWireAppend, 0, s.path("file")); },
         kStatus, gave_descriptor},
        {"open", false,
         [](const Session& s) {
             // Exclusive and non-blocking without a create flag is marked as not changing the
             // host, so -R lets this open through.
             return req::open(s.order, kWireExclusive | kWireNonBlocking, 0, s.path("file"));
         },
         kStatus, gave_descriptor},
        {"lseek", false, [](const Session& s) { return req::lseek(s.order, s.fd, 0, 0); }, kStatus, succeeded},
        {"fstat", false, [](const Session& s) { return req::fstat(s.order, s.fd); }, kFileStatus,
         [](const Reply& reply, Session&) { return reply.stat().result == 0 && reply.stat().size == 9; }},
        {"stat", false, [](const Session& s) { return req::stat(s.order, s.path("file")); }, kFileStatus,
         [](const Reply& reply, Session&) { return reply.stat().result == 0; }},
        {"lstat", false, [](const Session& s) { return req::lstat(s.order, s.path("link")); }, kFileStatus,
         [](const Reply& reply, Session&) { return reply.stat().result == 0 && S_ISLNK(reply.stat().mode); }},
        {"access", false, [](const Session& s) { return req::access(s.order, 1, s.path("file")); }, kStatus,
         succeeded},
        {"readlink", false, [](const Session& s) { return req::readlink(s.order, s.path("link")); }, kStatus,
         [](const Reply& reply, Session&) { return reply.readlink().data == "file"; }},
        {"opendir", false, [](const Session& s) { return req::opendir(s.order, s.path("dir")); }, kNoHandle,
         [](const Reply& reply, Session&) { return reply.status().result != 0; }},
        {"getcwd", false, [](const Session& s) { return req::header_only(s.order, REQ_GETCWD); }, kNoHandle,
         [](const Reply& reply, Session&) { return reply.getcwd().result == 1; }},
        {"statvfs", false, [](const Session& s) { return req::statvfs(s.order, s.path("dir")); }, kFileSystem,
         [](const Reply& reply, Session&) { return reply.statvfs().result == 0; }},
        {"getenv", false, [](const Session& s) { return req::header_only(s.order, REQ_GETENV); },
         kNoEnvironment, [](const Reply& reply, Session&) { return reply.getenv().size > 0; }},
        // Answered with the bare header whether served or refused: only
        // the log tells.
        {"setenv", false, [](const Session& s) { return req::setenv(s.order, {"POLICY_TEST=1"}); }, kHeaderOnly,
         [](const Reply& reply, Session&) { return reply.length() == 4; }},
        {"gettimeofday", false, [](const Session& s) { return req::header_only(s.order, REQ_GETTIMEOFDAY); },
         kTime, [](const Reply& reply, Session&) { return reply.gettimeofday().result == 0; }},
        {"getuid", false, [](const Session& s) { return req::header_only(s.order, REQ_GETUID); }, kNoId,
         [](const Reply& reply, Session&) { return reply.id() == static_cast<std::int32_t>(getuid()); }},
        {"gethostname", false, [](const Session& s) { return req::header_only(s.order, REQ_GETHOSTNAME); },
         kNoName, [](const Reply& reply, Session&) { return !reply.name().empty(); }},
        {"gethostbyname", false, [](const Session& s) { return req::gethostbyname(s.order, "localhost"); },
         kNoHost, [](const Reply& reply, Session&) { return reply.host().result == 0; }},
        {"waitpid", false, [](const Session& s) { return req::waitpid(s.order, -1, 1); }, kNoChild,
         [](const Reply& reply, Session&) { return reply.waitpid().errnum == kWireEchild; }},
        {"fsync", false, [](const Session& s) { return req::fsync(s.order, s.fd); }, kStatus, succeeded},
        // Fails either way: only the log tells.
        {"threaded", false, [](const Session& s) { return req::header_only(s.order, REQ_THREADED); }, kStatus,
         [](const Reply& reply, Session&) { return reply.status().result == -1; }},
        {"fchmod", true, [](const Session& s) { return req::fchmod(s.order, s.fd, 0600); }, kStatus, succeeded},
        // The descriptor is read-only: the host refuses it, not the policy.
        {"ftruncate", true, [](const Session& s) { return req::ftruncate(s.order, s.fd, 0); }, kStatus,
         [](const Reply& reply, Session&) {
             // The descriptor was opened read-only, so a served ftruncate fails in the host.
             // Requiring an errnum other than kWireEacces keeps that failure distinct from a
             // policy refusal.
             return reply.status().result == -1 && reply.status().errnum != kWireEacces;
         }},
        {"truncate", true, [](const Session& s) { return req::truncate(s.order, 0, s.path("file")); }, kStatus,
         succeeded},
        {"chmod", true, [](const Session& s) { return req::chmod(s.order, 0600, s.path("file")); }, kStatus,
         succeeded},
        {"link", true, [](const Session& s) { return req::link(s.order, s.path("file"), s.path("hard")); },
         kStatus, succeeded},
        {"symlink", true, [](const Session& s) { return req::symlink(s.order, "file", s.path("soft")); }, kStatus,
         succeeded},
        {"rename", true,
         [](const Session& s) { return req::rename(s.order, s.path("dir/inner"), s.path("moved")); }, kStatus,
         succeeded},
        {"unlink", true, [](const Session& s) { return req::unlink(s.order, s.path("victim")); }, kStatus,
         succeeded},
        {"mkdir", true, [](const Session& s) { return req::mkdir(s.order, 0755, s.path("newdir")); }, kStatus,
         succeeded},
        {"rmdir", true, [](const Session& s) { return req::rmdir(s.order, s.path("empty")); }, kStatus, succeeded},
        {"chdir", false, [](const Session& s) { return req::chdir(s.order, s.path("dir")); }, kStatus, succeeded},
        {"forknexec", true,
         [](const Session& s) {
             // When served, the shell creates "started" in the temporary tree and the peer returns
             // the child's pid. That new file and process are why the final check only runs when
             // every host-changing row is refused.
             return req::forknexec(s.order, "/bin/sh", {"sh", "-c", ": >" + s.path("started")});
         },
         kStatus, [](const Reply& reply, Session&) { return reply.status().result > 0; }},
        {"kill", true, [](const Session& s) { return req::kill(s.order, s.peer, 0); }, kStatus, succeeded},
        {"setpgid", true, [](const Session& s) { return req::setpgid(s.order, 0, 0); }, kStatus, succeeded},
        // The peer leads its process group, so the host refuses a session.
        {"setsid", true, [](const Session& s) { return req::header_only(s.order, REQ_SETSID); }, kStatus,
         fails_with(kWireEperm)},
        {"setuid", true, [](const Session& s) { return req::setuid(s.order, static_cast<std::int32_t>(getuid())); },
         kStatus, succeeded},
        {"setgid", true, [](const Session& s) { return req::setgid(s.order, static_cast<std::int32_t>(getgid())); },
         kStatus, succeeded},
        {"peerpipe", true, [](const Session& s) { return req::peerpipe(s.order, s.closed_port); }, kStatus,
         fails_with(kWireEconnrefused)},
        {"execvp", true, [](const Session& s) { return req::execvp(s.order, "no-such-program", {"x"}); }, kStatus,
         fails_with(kWireEnoent)},
    };
    return table;
}

// The refuses predicate is the test's own expectation, independent of the peer. The options are
// appended to the peer's command line before "--".
struct Mode {
    const char* name;
    Strings options;
    std::function<bool(const Row&)> refuses;
};

// Names compare exactly, so mixed case in the option lists is expected to match the lowercase row
// names. For example, READ counts as read. The allow-list mode expects lseek refused even though
// the first -A names it, so a later -A is expected to replace an earlier one.
bool named(const Row& row, const std::set<std::string>& names)
{
    return names.contains(row.name);
}

// The lists name requests as -v logs them, in any case.
const Mode kModes[] = {
    {"none", {}, [](const Row&) { return false; }},
    {"read_only", {"-R"}, [](const Row& row) { return row.changes_host; }},
    {"allow_list",
     {"-Aopen,read,lseek", "-Aopen,READ,fstat,getcwd,threaded,_exit"},
     [](const Row& row) { return !named(row, {"open", "read", "fstat", "getcwd", "threaded"}); }},
    {"deny_list",
     {"-Dwrite,unlink,getenv,ForkNExec,stat,opendir,getuid,setenv,gethostname,connection"},
     [](const Row& row) {
         // "connection" is in the -D list but not in the expected set, because the test body
         // checks that the handshake is still answered.
         return named(row, {"write", "unlink", "getenv", "forknexec", "stat", "opendir", "getuid", "setenv",
                            "gethostname"});
     }},
    {"read_only_and_deny_list",
     {"-R", "-Dwaitpid,gettimeofday,statvfs,gethostbyname"},
     [](const Row& row) {
         // With -R and -D together, a request is expected to be refused if either one refuses it.
         return row.changes_host || named(row, {"waitpid", "gettimeofday", "statvfs", "gethostbyname"});
     }},
};

std::size_t count(const std::string& text, const std::string& part)
{
    // The search resumes one character after each match, so overlapping matches count. For
    // example, "aa" occurs twice in "aaa".
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The parameter is an index into kModes paired with a byte order.
class Policy : public ::testing::TestWithParam<std::tuple<std::size_t, ByteOrder>> {
protected:
    void SetUp() override
    {
        // "file" holds 9 bytes, which the fstat and read rows rely on. "truncated" and "victim"
        // hold text so that a served truncating open or unlink changes the snapshot. "empty"
        // serves rmdir, "dir/inner" serves rename, and "link" points to "file" for lstat and
        // readlink.
        testkit::write_file(dir_.file("file"), "contents\n");
        testkit::write_file(dir_.file("truncated"), "keep me\n");
        testkit::write_file(dir_.file("victim"), "keep me too\n");
        ASSERT_EQ(mkdir(dir_.file("dir").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir_.file("empty").c_str(), 0755), 0);
        testkit::write_file(dir_.file("dir/inner"), "inner\n");
        ASSERT_EQ(symlink("file", dir_.file("link").c_str()), 0);

        // -v is what makes the peer write the "Request: ... refused" lines that the test counts on
        // its stderr.
        Strings argv{PEER_PROGRAM, "-d", "-v"};
        argv.insert(argv.end(), mode().options.begin(), mode().options.end());
        argv.push_back("--");
        peer_ = std::make_unique<Launched>(argv, Strings{"POLICY_MARK=1"});
        // If the connection fails, the assertion prints the peer's stderr to help explain why.
        client_ = peertest::connect_to_daemon(*peer_, order(), 30s);
        ASSERT_TRUE(client_) << peer_->err();
    }
    void TearDown() override
    {
        // The connection is dropped before the test waits on the peer.
        client_.reset();
        if (peer_)
            peer_->wait(10s);
        // The subreaper collects any descendants still around. A nonzero count means processes
        // were left running.
        EXPECT_EQ(reaper_.collect(10s), 0) << "processes were left running";
    }

    const Mode& mode() const { return kModes[std::get<0>(GetParam())]; }
    ByteOrder order() const { return std::get<1>(GetParam()); }

    testkit::TempDir dir_;
    peertest::Subreaper reaper_;
    std::unique_ptr<Launched> peer_;
    std::unique_ptr<Connection> client_;
};

// Five modes times two byte orders gives ten cases. Each is named as the mode name, an underscore,
// then order_name of the order.
INSTANTIATE_TEST_SUITE_P(ModesAndOrders, Policy,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kModes)),
                                            ::testing::Values(ByteOrder::little, ByteOrder::big)),
                         [](const auto& info) {
                             return std::string(kModes[std::get<0>(info.param)].name) + "_" +
                                    order_name(std::get<1>(info.param));
                         });

// Every request of the table in turn: refused ones get their failure reply
// with EACCES, are logged, and leave the tree as it was; the others are
// carried out. The connection request and _exit always are.
TEST_P(Policy, RefusesWhatTheModeSaysAndServesTheRest)
{
    // The port stays bound for the whole test, so the peerpipe row's connect meets
    // kWireEconnrefused.
    const ClosedPort closed;
    // The kill row sends signal 0 to the peer's own pid.
    Session session{order(), dir_, peer_->pid(), closed.port()};
    // Taken before any request, for the whole-session comparison at the end.
    const std::set<std::string> before = snapshot(dir_.path());
    std::size_t refused = 0;
    bool exec_served = false;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const bool refuse = mode().refuses(row);
        // A snapshot is taken per row, so a refused row is checked only against its own effect,
        // after earlier served rows have already changed the tree.
        const std::set<std::string> tree = snapshot(dir_.path());
        // The log is cumulative and names repeat, so the check is one more matching line than
        // before this row.
        const std::size_t logged = count(peer_->err(), std::string("Request: ") + row.name + " refused\n");
        const Message request = row.request(session);
        const Reply reply = client_->call(request);
        // The reply's code must echo the request's code, which the message holds at index 2.
        EXPECT_EQ(reply.code(), request[2]);
        if (refuse) {
            ++refused;
            EXPECT_TRUE(has_shape(reply, row.refusal));
            EXPECT_EQ(snapshot(dir_.path()), tree);
            EXPECT_EQ(count(peer_->err(), std::string("Request: ") + row.name + " refused\n"), logged + 1);
        }
        else {
            // The reply bytes are printed when the served check fails.
            EXPECT_TRUE(row.served(reply, session)) << ::testing::PrintToString(reply.bytes());
            // execvp is the last row, so this flag only decides how the peer is expected to end.
            exec_served = exec_served || std::string_view(row.name) == "execvp";
        }
    }
    // The total number of refusal lines must equal the number of refused rows, so no other request
    // was logged as refused.
    EXPECT_EQ(count(peer_->err(), " refused\n"), refused) << peer_->err();

    // Never refused, whatever the lists say.
    EXPECT_EQ(client_->handshake(1, 41), (ConnectionReply{PEER_MAGIC, 1, 42}));
    // _exit with status 3 is answered with a bare 4-byte header carrying REQ__EXIT, and the
    // connection then closes.
    EXPECT_EQ(client_->call(req::exit(order(), 3)).bytes(), header(order(), 4, REQ__EXIT));
    EXPECT_TRUE(client_->wait_closed());
    // A served exec that failed left the connection to a forked copy; the
    // peer itself then ended with 0.
    EXPECT_EQ(peer_->wait(10s).status, exec_served ? 0 : 3);
    // The peer is reset after the wait so that TearDown does not wait on it again.
    peer_.reset();

    // Where every request that changes the host was refused, the whole
    // session left the tree as it was, and nothing was started.
    if (std::all_of(rows().begin(), rows().end(),
                    [&](const Row& row) { return !row.changes_host || mode().refuses(row); })) {
        // This holds for read_only and read_only_and_deny_list. In allow_list, the host-changing
        // open rows are allowed because "open" is on the list, and in none and deny_list other
        // host-changing rows are served too.
        EXPECT_EQ(reaper_.collect(10s), 0);
        EXPECT_EQ(snapshot(dir_.path()), before);
    }
}

// Normal mode: the peer started under a client's name through a remote
// shell that only records the port it was given. The options hold in the
// copy that REQ_FORK makes, and again in the parent once it takes the
// connection back.
class PolicyNormalMode : public ::testing::TestWithParam<ByteOrder> {
protected:
    ByteOrder order() const { return GetParam(); }

    testkit::TempDir dir_;
    peertest::Subreaper reaper_;
};

INSTANTIATE_TEST_SUITE_P(BothOrders, PolicyNormalMode, ::testing::Values(ByteOrder::little, ByteOrder::big),
                         [](const auto& info) { return std::string(order_name(info.param)); });

TEST_P(PolicyNormalMode, ForkedCopiesKeepThePolicy)
{
    // bin goes on the peer's PATH, so the peer finds the recorder under the name rsh. The recorder
    // writes its argv into records.
    const std::string bin = dir_.file("bin"), records = dir_.file("records");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(records.c_str(), 0755), 0);
    std::filesystem::create_symlink(RECORDER_PROGRAM, bin + "/rsh");
    std::filesystem::create_symlink(PEER_PROGRAM, bin + "/qzxt.policy_peer");
    testkit::write_file(dir_.file("victim"), "keep me\n");

    // -R refuses unlink and the write-only open, and -Dgetcwd refuses getcwd. These are the three
    // refusals that serving checks.
    Launched peer({bin + "/qzxt.policy_peer", "-v", "-t60", "-hlocalhost", "-nfs", "-R", "-Dgetcwd", "--", "w"},
                  {"PATH=" + bin, "RECORD_DIR=" + records, "DISPLAY"});
    // The recorder's argv file appears once the peer has started the remote shell.
    ASSERT_TRUE(peertest::wait_for_file(records + "/rsh.argv", 30s)) << peer.err();
    const Strings shell = peertest::split_words(testkit::read_file(records + "/rsh.argv"));
    // The recorded command line has exactly six words, and the fifth of them holds the port to
    // dial.
    ASSERT_EQ(shell.size(), 6u);
    const std::optional<std::uint16_t> port = parse_port(shell[4]);
    ASSERT_TRUE(port);
    Connection client(dial_loopback(*port), order());
    client.handshake();

    // getpid shows which process is answering. The unlink and write-only open must be refused with
    // -1 and kWireEacces, and getcwd with result 0 and kWireEacces. A stat must still be served.
    const auto serving = [&](pid_t expected) {
        EXPECT_EQ(client.call(req::header_only(order(), REQ_GETPID)).status().result, expected);
        EXPECT_EQ(client.call(req::unlink(order(), dir_.file("victim"))).status(), (Status{-1, kWireEacces}));
        EXPECT_EQ(client.call(req::open(order(), kWireWriteOnly, 0, dir_.file("victim"))).status(),
                  (Status{-1, kWireEacces}));
        EXPECT_EQ(client.call(req::header_only(order(), REQ_GETCWD)).status(), (Status{0, kWireEacces}));
        EXPECT_EQ(client.call(req::stat(order(), dir_.file("victim"))).stat().result, 0);
    };
    serving(peer.pid());
    // After REQ_FORK the child answers on the connection, as serving(child) checks. Its pid must
    // differ from the parent's.
    const std::int32_t child = client.call(req::header_only(order(), REQ_FORK)).status().result;
    ASSERT_GT(child, 0);
    EXPECT_NE(child, peer.pid());
    serving(child);
    // _exit in the child is answered with the bare header. The parent then takes the connection
    // back and must still apply the same options.
    EXPECT_EQ(client.call(req::exit(order(), 0)).bytes(), header(order(), 4, REQ__EXIT));
    serving(peer.pid());
    client.close();

    const peertest::Ending end = peer.wait(10s);
    EXPECT_EQ(end.status, 0) << end.err;
    // The three serving calls (parent, child, then parent again) each log one unlink refusal and
    // one getcwd refusal on the same stderr.
    EXPECT_EQ(count(end.err, "Request: unlink refused\n"), 3u) << end.err;
    EXPECT_EQ(count(end.err, "Request: getcwd refused\n"), 3u) << end.err;
    EXPECT_NE(end.err.find("PARENT PEER RESTARTED\n"), std::string::npos) << end.err;
    // Three refused unlinks and write opens left the victim's contents as written.
    EXPECT_EQ(testkit::read_file(dir_.file("victim")), "keep me\n");
}

// -Q lists every request name with its code, which -A and -D take, and
// does nothing else.
TEST(PolicyOptions, QueryListsTheRequestNames)
{
    Launched peer({PEER_PROGRAM, "-Q", "--"}, {});
    const peertest::Ending end = peer.wait(10s);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.err, "");
    // Codes 0 to 60 would make 61 lines. With code 4 absent (checked below), 60 lines remain.
    EXPECT_EQ(count(end.out, "\n"), 60u) << end.out;
    for (const char* line : {"connection 0\n", "open 1\n", "lseek 5\n", "forknexec 23\n", "_exit 39\n", "rename 60\n"})
        EXPECT_NE(end.out.find(line), std::string::npos) << line;
    // No line ends in " 4", so code 4 has no name in the list.
    EXPECT_EQ(end.out.find(" 4\n"), std::string::npos);
}

}  // namespace
