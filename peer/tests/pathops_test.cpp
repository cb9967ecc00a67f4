// The directory and path operations through the client library, in both
// byte orders, against a scratch directory; listings, status fields, link
// texts and error numbers are compared with what the host says.
#include "operations/pathops.hpp"
#include "opsfixture.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <set>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

using namespace peerclient;
using peertest::Ending;
using peertest::has_line;

// Every test here runs once per byte order through the shared fixture: start() builds a fresh peer
// and handshakes, and finish() closes the client and returns the peer's log with the connection
// lines stripped. Tests that call finish() read that log for the request lines they expect.
class PathOps : public peertest::Ops {};
INSTANTIATE_BOTH_ORDERS(PathOps);

// These are the numbers the peer sends on the wire, and the replies' errnum is compared with them
// as they are. Some of them, such as 15 and 26, are not this host's errno values, so the <cerrno>
// constants cannot stand in for them.
constexpr int kEnoent = 2, kEbadf = 9, kEacces = 13, kEexist = 17, kEnotdir = 20, kEisdir = 21,
              kEinval = 22, kEnotempty = 15, kEnametoolong = 26;

std::uint16_t padded(std::size_t size)
{
    // Rounds a reply length up to the next multiple of 4, the size replies are padded to. For
    // example, a readdir of "bb" needs 12 + 2 + 1 = 15 bytes, and (15 + 3) & ~3 gives 16.
    return static_cast<std::uint16_t>((size + 3) & ~std::size_t{3});
}

StatReply host_stat(const std::string& path, bool follow = true)
{
    struct stat s {};
    // follow picks stat, which reports on a link's target, or lstat, which reports on the link
    // itself, so each can be matched against the peer's stat and lstat.
    const int result = follow ? stat(path.c_str(), &s) : lstat(path.c_str(), &s);
    EXPECT_EQ(result, 0) << path;
    // The fields are built in the reply's order, with result and errnum both 0. Each value is cut
    // to 32 bits the way the wire carries it, so the comparison only holds for values that fit.
    return {0,
            0,
            s.st_mode,
            static_cast<std::uint32_t>(s.st_ino),
            static_cast<std::uint32_t>(s.st_dev),
            static_cast<std::uint32_t>(s.st_nlink),
            s.st_uid,
            s.st_gid,
            static_cast<std::uint32_t>(s.st_size),
            static_cast<std::uint32_t>(s.st_atime),
            static_cast<std::uint32_t>(s.st_mtime),
            static_cast<std::uint32_t>(s.st_ctime)};
}

// The errnum of a successful call carries no meaning; compared without it.
StatReply meaningful(StatReply reply)
{
    // A successful reply may carry any leftover errnum, while host_stat always puts 0 there.
    // Without this reset, equal records could still compare unequal.
    if (reply.result == 0)
        reply.errnum = 0;
    return reply;
}

TEST_P(PathOps, ListsADirectoryAndRewindsIt)
{
    const std::string dir = file("d");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (const char* name : {"a", "bb", "ccc", "a name with blanks"})
        testkit::write_file(dir + "/" + name, "");
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    start();

    // A successful opendir answers a positive handle; 0 means failure, as checked further down.
    const Status opened = status(req::opendir(o(), dir));
    ASSERT_GT(opened.result, 0);
    const auto handle = static_cast<std::uint32_t>(opened.result);
    std::vector<std::string> names;
    // Seven entries are expected. The bound of 20 keeps a peer that never reports the end from
    // looping forever.
    for (int i = 0; i < 20; ++i) {
        const Reply reply = call(req::readdir(o(), handle));
        if (reply.readdir().result == -1) {
            // The end of the stream is a bare 12-byte header with no name after it.
            EXPECT_EQ(reply.length(), 12);
            break;
        }
        EXPECT_EQ(reply.readdir().result, 0);
        // An entry reply is the 12-byte header, the name and its NUL, padded to 4. For "ccc" that
        // is 12 + 3 + 1 = 16.
        EXPECT_EQ(reply.length(), padded(12 + reply.readdir().data.size() + 1));
        names.push_back(reply.readdir().data);
    }
    // A multiset is used because readdir order depends on the file system.
    EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
              (std::multiset<std::string>{".", "..", "a", "bb", "ccc", "a name with blanks", "sub"}));
    // The end answers errnum 0 even when an earlier call left an error.
    EXPECT_EQ(status(req::stat(o(), file("missing"))), (Status{-1, kEnoent}));
    // The stat just before left ENOENT behind in the peer, yet the end of the stream must still
    // answer errnum 0.
    EXPECT_EQ(call(req::readdir(o(), handle)).readdir(), (DataReply{-1, 0, ""}));
    EXPECT_EQ(status(req::rewinddir(o(), handle)).result, 0);
    // After a rewind, the first entry must be the same one the first pass began with.
    EXPECT_EQ(call(req::readdir(o(), handle)).readdir().data, names.at(0));

    // A second stream gets a handle of its own.
    const Status second = status(req::opendir(o(), dir + "/sub"));
    ASSERT_GT(second.result, 0);
    EXPECT_NE(second.result, opened.result);
    EXPECT_EQ(status(req::closedir(o(), handle)).result, 0);
    // Closing the first stream must not disturb the second, which can still read.
    EXPECT_EQ(call(req::readdir(o(), static_cast<std::uint32_t>(second.result))).readdir().result, 0);

    // Handles that name no open stream: closed, zero, never given, huge.
    for (const std::uint32_t bad : {handle, 0u, 77u, 0xffffffffu, 0x80000000u}) {
        // The handle goes into the failure message, so a failing case names the value it used.
        SCOPED_TRACE(bad);
        EXPECT_EQ(status(req::readdir(o(), bad)), (Status{-1, kEbadf}));
        EXPECT_EQ(status(req::rewinddir(o(), bad)), (Status{-1, kEbadf}));
        EXPECT_EQ(status(req::closedir(o(), bad)), (Status{-1, kEbadf}));
    }
    // opendir fails with 0, and the error number.
    EXPECT_EQ(status(req::opendir(o(), file("missing"))), (Status{0, kEnoent}));
    EXPECT_EQ(status(req::opendir(o(), dir + "/a")), (Status{0, kEnotdir}));

    // The peer must have exited with status 0, and the log lines below must all be there.
    const Ending end = finish();
    EXPECT_EQ(end.status, 0) << end.err;
    const std::string h = std::to_string(handle);
    EXPECT_TRUE(has_line(end.err, "Request: 0x" + h + " = opendir(" + dir + ")\n")) << end.err;
    EXPECT_TRUE(has_line(end.err, "Request: " + names.at(0) + " = readdir(0x" + h + ");\n"));
    EXPECT_TRUE(has_line(end.err, "Request: -1 = readdir(0x" + h + ");\n"));
    EXPECT_TRUE(has_line(end.err, "Request: rewinddir(0x" + h + ")\n"));
    EXPECT_TRUE(has_line(end.err, "Request: 0 = closedir(0x" + h + ")\n"));
}

// A stream that fails is told from one that ends. The client may close any
// descriptor of the peer, the stream's own included: the lowest free one,
// as an open just before shows.
TEST_P(PathOps, ReaddirErrorIsNotTheEnd)
{
    start();
    // Opening the directory as a plain file shows which descriptor is lowest and free. Closing it
    // lets opendir take that same number next.
    const Status probe = status(req::open(o(), 0, 0, dir_.path()));
    ASSERT_GE(probe.result, 0);
    ASSERT_EQ(status(req::close(o(), probe.result)).result, 0);
    const Status opened = status(req::opendir(o(), dir_.path()));
    ASSERT_GT(opened.result, 0);
    // The probe's number now names the stream's own descriptor, so this close pulls it out from
    // under the stream.
    ASSERT_EQ(status(req::close(o(), probe.result)).result, 0);
    // The failure answers -1 with EBADF, while a real end answers errnum 0. That is what lets a
    // client tell the two apart.
    EXPECT_EQ(call(req::readdir(o(), static_cast<std::uint32_t>(opened.result))).readdir(),
              (DataReply{-1, kEbadf, ""}));
}

// A request that ends inside a word: converting it moves the request's own
// bytes past its length. The next, shorter request must not read them as
// its handle (here they would make handle 1, which is open).
TEST_P(PathOps, WordsOfAnEarlierRequestNeverBecomeAHandle)
{
    start();
    // In a fresh peer the first stream gets handle 1, the value the stray bytes below would form.
    ASSERT_EQ(status(req::opendir(o(), dir_.path())).result, 1);
    // The handle word is cut to 2 bytes, so the request ends inside its only word.
    call(MessageBuilder(o(), REQ_READDIR).bytes(std::string("\x01\x00", 2)).done());
    // A readdir with no handle at all must fail with EBADF. It must not pick up the earlier
    // request's bytes and read handle 1.
    EXPECT_EQ(call(req::header_only(o(), REQ_READDIR)).status(), (Status{-1, kEbadf}));
    // Handle 1 is still open and reads normally, so the failure above came from the missing word
    // and not from a closed stream.
    EXPECT_EQ(call(req::readdir(o(), 1)).readdir().result, 0);
}

TEST_P(PathOps, StatusRecordsAreTheHosts)
{
    const std::string f = file("f"), d = file("d"), l = file("l");
    testkit::write_file(f, "twelve bytes");
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    ASSERT_EQ(symlink(f.c_str(), l.c_str()), 0);
    start();
    for (const std::string& path : {f, d, l}) {
        SCOPED_TRACE(path);
        const Reply reply = call(req::stat(o(), path));
        // A status reply is 52 bytes: the header's words and then the record, one 32-bit word per
        // field.
        EXPECT_EQ(reply.length(), 52);
        EXPECT_EQ(meaningful(reply.stat()), host_stat(path));
        EXPECT_EQ(meaningful(call(req::lstat(o(), path)).stat()), host_stat(path, false));
    }
    // For the link, lstat must report a symlink while stat reports the regular file it points to.
    EXPECT_TRUE(S_ISLNK(call(req::lstat(o(), l)).stat().mode));
    EXPECT_TRUE(S_ISREG(call(req::stat(o(), l)).stat().mode));
    const std::int32_t fd = status(req::open(o(), 0, 0, f)).result;
    // fstat through the peer's own descriptor must match the host's stat of the same file.
    EXPECT_EQ(meaningful(call(req::fstat(o(), fd)).stat()), host_stat(f));

    // Failures still answer a full 52-byte reply, not a bare header.
    for (const Message& request : {req::stat(o(), file("missing")), req::lstat(o(), file("missing"))}) {
        const Reply reply = call(request);
        EXPECT_EQ(reply.length(), 52);
        EXPECT_EQ(reply.status(), (Status{-1, kEnoent}));
    }
    EXPECT_EQ(call(req::stat(o(), f + "/x")).status(), (Status{-1, kEnotdir}));
    // A size past 2 GiB does not fit: EOVERFLOW, 22 on the wire.
    ASSERT_EQ(truncate(f.c_str(), 3LL << 30), 0);
    EXPECT_EQ(call(req::stat(o(), f)).status(), (Status{-1, kEinval}));
    // A request without its path.
    EXPECT_EQ(call(req::header_only(o(), REQ_STAT)).status(), (Status{-1, kEinval}));
    const Ending end = finish();
    // The log shows 0 for the successful stats of f and -1 for the stat that overflowed.
    EXPECT_TRUE(has_line(end.err, "Request: 0 = stat(" + f + ",...)\n")) << end.err;
    EXPECT_TRUE(has_line(end.err, "Request: 0 = lstat(" + l + ",...)\n"));
    EXPECT_TRUE(has_line(end.err, "Request: 0 = fstat(" + std::to_string(fd) + ",...)\n"));
    EXPECT_TRUE(has_line(end.err, "Request: -1 = stat(" + f + ",...)\n"));
}

// The records refuse every value their 32-bit word cannot carry.
TEST(Records, ValuesBeyondTheirWordAreOverflow)
{
    struct stat base {};
    base.st_mode = S_IFREG | 0644;
    base.st_ino = 0xffffffffu;
    base.st_dev = 0xfffffffeu;
    base.st_size = INT32_MAX;
    base.st_mtime = INT32_MIN;
    PeerReply reply;
    // Each field at its limit still fits. The inode 0xffffffff fits as an unsigned word, while the
    // size at INT32_MAX and the time at INT32_MIN fit as signed words.
    EXPECT_TRUE(FillStatRecord(reply, base));
    // The offsets follow the reply's layout: inode at 16, size at 36, modification time at 44.
    EXPECT_EQ(reply.word(16), 0xffffffffu);
    EXPECT_EQ(reply.sword(36), INT32_MAX);
    EXPECT_EQ(reply.sword(44), INT32_MIN);
    const std::pair<const char*, void (*)(struct stat&)> too_big[] = {
        {"inode", [](struct stat& s) { s.st_ino = 1ULL << 32; }},
        {"device", [](struct stat& s) { s.st_dev = 1ULL << 32; }},
        {"size", [](struct stat& s) { s.st_size = 1LL << 31; }},
        {"access time", [](struct stat& s) { s.st_atime = 1LL << 31; }},
        {"change time", [](struct stat& s) { s.st_ctime = -(1LL << 31) - 1; }},
    };
    for (const auto& [what, change] : too_big) {
        SCOPED_TRACE(what);
        struct stat s = base;
        change(s);
        // errno is cleared first, so the check below proves that FillStatRecord set EOVERFLOW
        // itself.
        errno = 0;
        EXPECT_FALSE(FillStatRecord(reply, s));
        EXPECT_EQ(errno, EOVERFLOW);
    }

    struct statvfs fs {};
    fs.f_bavail = 1;
    fs.f_bfree = 2;
    fs.f_blocks = INT32_MAX;
    fs.f_bsize = 4096;
    fs.f_ffree = 5;
    fs.f_files = 6;
    EXPECT_TRUE(FillStatvfsRecord(reply, fs));
    // The block count INT32_MAX still fits and reads back as a signed word at offset 20.
    EXPECT_EQ(reply.sword(20), INT32_MAX);
    using Fs = struct statvfs;
    // Each block count is set in turn to 2^31, one past INT32_MAX, through a pointer to member,
    // and each must be refused on its own.
    for (fsblkcnt_t Fs::*field : {&Fs::f_bavail, &Fs::f_bfree, &Fs::f_blocks}) {
        Fs big = fs;
        big.*field = 1ULL << 31;
        errno = 0;
        EXPECT_FALSE(FillStatvfsRecord(reply, big));
        EXPECT_EQ(errno, EOVERFLOW);
    }
    struct statvfs many = fs;
    many.f_files = 1ULL << 31;
    // The file count must overflow too, though errno is not checked here.
    EXPECT_FALSE(FillStatvfsRecord(reply, many));
}

TEST_P(PathOps, PathCallsChangeTheHostsNameSpace)
{
    const std::string f = file("f"), d = file("d");
    testkit::write_file(f, "0123456789");
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    testkit::write_file(d + "/inside", "");
    // umask can only be read by setting it, so it is set to 0 and then restored at once. The mkdir
    // case needs the mask to predict the mode it expects.
    const mode_t mask = umask(0);
    umask(mask);
    start();
    struct Case {
        const char* what;
        Message request;
        Status answer;
        std::function<bool()> host;  // what the host shows afterwards
    };
    const auto exists = [](const std::string& path) { return access(path.c_str(), F_OK) == 0; };
    const auto mode_of = [](const std::string& path) {
        struct stat s {};
        return lstat(path.c_str(), &s) == 0 ? s.st_mode : 0u;
    };
    // The cases run in order and build on one another. "hard" is made, refused a second time, then
    // removed, and "soft" is later renamed into d.
    const Case cases[] = {
        {"link", req::link(o(), f, file("hard")), {0, 0}, [&] { return host_stat(file("hard")).nlink == 2; }},
        {"link onto an existing name", req::link(o(), f, file("hard")), {-1, kEexist}, [] { return true; }},
        {"symlink", req::symlink(o(), "f", file("soft")), {0, 0}, [&] { return S_ISLNK(mode_of(file("soft"))); }},
        {"unlink", req::unlink(o(), file("hard")), {0, 0}, [&] { return !exists(file("hard")); }},
        {"unlink of a missing name", req::unlink(o(), file("hard")), {-1, kEnoent}, [] { return true; }},
        {"unlink of a directory", req::unlink(o(), d), {-1, kEisdir}, [&] { return exists(d); }},
        // Only the low 16 bits of the mode word are used.
        {"mkdir", req::mkdir(o(), 0x10000 | 0750, file("new")), {0, 0},
         [&] { return (mode_of(file("new")) & 07777) == (0750 & ~mask); }},
        {"mkdir of an existing name", req::mkdir(o(), 0755, d), {-1, kEexist}, [] { return true; }},
        {"rmdir", req::rmdir(o(), file("new")), {0, 0}, [&] { return !exists(file("new")); }},
        {"rmdir of a non-empty directory", req::rmdir(o(), d), {-1, kEnotempty}, [&] { return exists(d); }},
        {"rmdir of a file", req::rmdir(o(), f), {-1, kEnotdir}, [] { return true; }},
        {"chmod", req::chmod(o(), 0x20000 | 0611, f), {0, 0}, [&] { return (mode_of(f) & 07777) == 0611; }},
        {"chmod of a missing name", req::chmod(o(), 0644, file("missing")), {-1, kEnoent}, [] { return true; }},
        {"rename", req::rename(o(), file("soft"), d + "/moved"), {0, 0},
         [&] { return !exists(file("soft")) && S_ISLNK(mode_of(d + "/moved")); }},
        {"rename into a missing directory", req::rename(o(), f, file("no/where")), {-1, kEnoent},
         [&] { return exists(f); }},
        {"truncate", req::truncate(o(), 4, f), {0, 0}, [&] { return testkit::read_file(f) == "0123"; }},
        {"truncate of a directory", req::truncate(o(), 0, d), {-1, kEisdir}, [] { return true; }},
        // Two paths: a request that ends before the second one's NUL.
        {"link without its second path", MessageBuilder(o(), REQ_LINK).string(f).bytes("x").done(),
         {-1, kEinval}, [&] { return !exists(file("x")); }},
    };
    // Each case checks both the answer and, through host, what the host's file system shows after
    // the call.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Status answer = status(c.request);
        // A success may carry any errnum, so it is zeroed before the comparison.
        if (answer.result == 0)
            answer.errnum = 0;
        EXPECT_EQ(answer, c.answer);
        EXPECT_TRUE(c.host());
    }
    const Ending end = finish();
    EXPECT_EQ(end.status, 0);
    // The log prints the mode word exactly as it arrived, high bits included: 0x10000 | 0750 shows
    // as 0x101e8, and 0x20000 | 0611 shows as 0x20189.
    for (const std::string& line :
         {"Request: 0 = link(" + f + "," + file("hard") + ")\n", "Request: 0 = symlink(f," + file("soft") + ")\n",
          "Request: 0 = unlink(" + file("hard") + ")\n", "Request: 0 = mkdir(" + file("new") + ",0x101e8)\n",
          "Request: 0 = rmdir(" + file("new") + ")\n", "Request: 0 = chmod(" + f + ",0x20189)\n",
          "Request: 0 = rename(" + file("soft") + "," + d + "/moved)\n", "0 = truncate(" + f + ",4)\n"})
        EXPECT_TRUE(has_line(end.err, line)) << end.err;
}

TEST_P(PathOps, AccessTranslatesItsModes)
{
    const std::string plain = file("plain"), program = file("program");
    testkit::write_file(plain, "");
    testkit::write_file(program, "");
    chmod(plain.c_str(), 0644);
    chmod(program.c_str(), 0755);
    start();
    struct Case {
        std::int32_t wire;
        std::string path;
        Status answer;
    };
    // Execute permission needs an execute bit, whoever asks.
    const Case cases[] = {
        {0, plain, {0, 0}},          {0x1, plain, {0, 0}},          {0x2, plain, {0, 0}},
        {0x4, plain, {-1, kEacces}}, {0x5, plain, {-1, kEacces}},   {0x5, program, {0, 0}},
        {0x7, program, {0, 0}},      {0, file("missing"), {-1, kEnoent}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.wire) + " " + c.path);
        Status answer = status(req::access(o(), c.wire, c.path));
        // As in the other tables, a successful answer's errnum is ignored.
        if (answer.result == 0)
            answer.errnum = 0;
        EXPECT_EQ(answer, c.answer);
    }
    const Ending end = finish();
    // The log shows the host's mode: R_OK 4, W_OK 2, X_OK 1.
    for (const std::string& line : {"Request: 0 = access(" + plain + ",0x4)\n",
                                    "Request: -1 = access(" + plain + ",0x1)\n",
                                    "Request: 0 = access(" + program + ",0x5)\n"})
        EXPECT_TRUE(has_line(end.err, line)) << end.err;
}

TEST_P(PathOps, CurrentDirectoryIsTheServingProcesss)
{
    testkit::write_file(file("f"), "x");
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    start();
    // Before any chdir, the peer reports the same directory this process was in when it started.
    const Reply first = call(req::header_only(o(), REQ_GETCWD));
    // A successful getcwd answers result 1. The errnum is taken from the reply itself, so whatever
    // it holds passes.
    EXPECT_EQ(first.getcwd(), (DataReply{1, first.getcwd().errnum, here}));
    EXPECT_EQ(first.length(), padded(12 + std::string(here).size() + 1));

    EXPECT_EQ(status(req::chdir(o(), dir_.path())).result, 0);
    EXPECT_EQ(call(req::header_only(o(), REQ_GETCWD)).getcwd().data, dir_.path());
    // The relative "f" resolves against the directory the peer just moved to.
    EXPECT_EQ(call(req::stat(o(), "f")).stat().size, 1u);
    EXPECT_EQ(status(req::chdir(o(), "missing")), (Status{-1, kEnoent}));
    EXPECT_EQ(status(req::chdir(o(), "f")), (Status{-1, kEnotdir}));
    EXPECT_EQ(status(req::chdir(o(), "/")).result, 0);
    const Reply root = call(req::header_only(o(), REQ_GETCWD));
    EXPECT_EQ(root.getcwd().data, "/");
    // "/" plus its NUL makes 12 + 2 = 14 bytes, padded to 16.
    EXPECT_EQ(root.length(), 16);
    const Ending end = finish();
    // The log shows the buffer size the peer handed to getcwd, 65508.
    EXPECT_TRUE(has_line(end.err, "Request: \"/\" = getcwd(...,65508)\n")) << end.err;
    EXPECT_TRUE(has_line(end.err, "Request: 0 = chdir(/)\n"));
}

TEST_P(PathOps, ReadlinkAnswersTheTextWithinItsBounds)
{
    // Each link is named "to-" followed by its target's first letter and length, so the targets
    // give to-a4, to-a5 and to-a20.
    for (const char* text : {"abcd", "abcde", "a/longer/target/name"})
        ASSERT_EQ(symlink(text, file(std::string("to-") + text[0] + std::to_string(std::strlen(text))).c_str()), 0);
    testkit::write_file(file("plain"), "");
    start();
    struct Case {
        std::string path;
        std::int32_t result;
        std::uint16_t length;
        std::string text;
    };
    // The path must fit 1024 bytes with its NUL: 1023 bytes do, 1024 do not.
    std::string long_path = dir_.path() + "/to-a4";
    // Leading slashes pad the path to exactly 1023 bytes while still naming the same link. The
    // extra "/" in a later case makes it 1024, one too long.
    long_path.insert(0, std::string(1023 - long_path.size(), '/'));
    const Case cases[] = {
        {file("to-a4"), 4, 16, "abcd"},  // the NUL lies past the reply
        {file("to-a5"), 5, 20, "abcde"},
        {file("to-a20"), 20, 32, "a/longer/target/name"},
        {long_path, 4, 16, "abcd"},
        {"/" + long_path, -1, 12, ""},
        {file("plain"), -1, 12, ""},
        {file("missing"), -1, 12, ""},
    };
    // These are the expected errnum values, matched to the cases by index. Only the failing cases
    // are checked against them.
    const std::int32_t errors[] = {0, 0, 0, 0, kEnametoolong, kEinval, kEnoent};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.path.size());
        const Reply reply = call(req::readlink(o(), c.path));
        // The link text is sent without its NUL. "abcd" fills 12 + 4 = 16 bytes exactly, and
        // "abcde" needs 17, padded to 20.
        EXPECT_EQ(reply.length(), c.length);
        EXPECT_EQ(reply.readlink().result, c.result);
        EXPECT_EQ(reply.readlink().data, c.text);
        if (c.result < 0) {
            EXPECT_EQ(reply.readlink().errnum, errors[i]);
        }
        if (c.result == 5) {
            // Byte 17, the one just after "abcde", is padding and must be zero.
            EXPECT_EQ(reply.bytes().at(17), 0);
        }
    }
    const Ending end = finish();
    EXPECT_TRUE(has_line(end.err, "Request: \"abcd\" = readlink(" + file("to-a4") + ",...)\n"))
        << end.err;
    EXPECT_TRUE(has_line(end.err, "Request: -1 = readlink(" + file("missing") + ",...)\n"));
}

TEST_P(PathOps, StatvfsIsTheHostsFileSystem)
{
    start();
    const Reply reply = call(req::statvfs(o(), dir_.path()));
    struct statvfs host {};
    ASSERT_EQ(statvfs(dir_.path().c_str(), &host), 0);
    // A statvfs reply is 48 bytes, whether it succeeds or fails.
    EXPECT_EQ(reply.length(), 48);
    const StatvfsReply got = reply.statvfs();
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.blocks, host.f_blocks);
    EXPECT_EQ(got.bsize, host.f_bsize);
    EXPECT_EQ(got.files, host.f_files);
    // Free figures may move between the two calls, but not far.
    EXPECT_NEAR(static_cast<double>(got.bfree), static_cast<double>(host.f_bfree), 4096);
    EXPECT_NEAR(static_cast<double>(got.bavail), static_cast<double>(host.f_bavail), 4096);
    EXPECT_NEAR(static_cast<double>(got.ffree), static_cast<double>(host.f_ffree), 256);
    EXPECT_LE(got.bavail, got.bfree);
    // The three spare words are always sent as zeros.
    EXPECT_EQ(got.spare[0] | got.spare[1] | got.spare[2], 0u);
    const Reply missing = call(req::statvfs(o(), file("missing")));
    EXPECT_EQ(missing.length(), 48);
    EXPECT_EQ(missing.status(), (Status{-1, kEnoent}));
    // No log line.
    EXPECT_EQ(finish().err, "Nothing there EOF (" + std::to_string(peer_->server_fd()) + ")\n");
}

}  // namespace
