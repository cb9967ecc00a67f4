// The file descriptor operations through the client library, in both byte
// orders, against scratch files; every answer is compared with what the
// host itself says about the file.
#include "operations/fileops.hpp"
#include "opsfixture.hpp"
#include "pipeline.hpp"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace peerclient;
using peertest::Ending;
using peertest::has_line;

class FileOps : public peertest::Ops {};
INSTANTIATE_BOTH_ORDERS(FileOps);

constexpr std::int32_t kRdOnly = 0x0, kWrOnly = 0x1, kRdWr = 0x2, kCreat = 0x200, kTrunc = 0x400,
                       kExcl = 0x800, kAppend = 0x1000, kNonBlock = 0x2000;
constexpr int kEbadf = 9, kEexist = 17, kEinval = 22, kEpipe = 32, kEconnrefused = 61;

std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

off_t size_of(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

TEST(OpenFlags, TranslatedBitByBit)
{
    struct Case {
        std::uint32_t wire;
        int host;
    };
    const Case cases[] = {
        {kRdOnly, O_RDONLY},
        {kWrOnly, O_WRONLY},
        {kRdWr, O_RDWR},
        {0x3, O_RDWR},
        {kWrOnly | kCreat | kTrunc, O_WRONLY | O_CREAT | O_TRUNC},
        {kRdWr | kCreat | kExcl, O_RDWR | O_CREAT | O_EXCL},
        {kWrOnly | kAppend | kNonBlock, O_WRONLY | O_APPEND | O_NONBLOCK},
        // Bits the wire does not define are dropped.
        {0xffff0000u | 0x4000 | 0x100 | 0x8 | kRdOnly, O_RDONLY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(HostOpenFlags(c.wire), c.host);
    }
}

TEST_P(FileOps, OpenActsOnTheHostsFile)
{
    start();
    const std::string path = file("f");
    // Write-only, create, truncate: made when missing, emptied when not.
    const std::int32_t wct = kWrOnly | kCreat | kTrunc;
    const Status made = status(req::open(o(), wct, 0640, path));
    ASSERT_GE(made.result, 0);
    EXPECT_EQ(size_of(path), 0);
    const mode_t mask = umask(0);
    umask(mask);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640 & ~mask);
    EXPECT_EQ(status(req::write(o(), made.result, "contents")).result, 8);
    EXPECT_EQ(size_of(path), 8);
    EXPECT_GE(status(req::open(o(), wct, 0640, path)).result, 0);
    EXPECT_EQ(size_of(path), 0);

    testkit::write_file(path, "0123456789");
    // Read-write through an access field of 3; a read-only descriptor refuses writes.
    const std::int32_t rw = status(req::open(o(), 0x3, 0, path)).result;
    ASSERT_GE(rw, 0);
    EXPECT_EQ(status(req::write(o(), rw, "ab")).result, 2);
    EXPECT_EQ(call(req::read(o(), rw, 3)).read().data, "234");
    const std::int32_t ro = status(req::open(o(), kRdOnly, 0, path)).result;
    EXPECT_EQ(status(req::write(o(), ro, "x")), (Status{-1, kEbadf}));
    // Append, and exclusive creation of a file that exists.
    const std::int32_t app = status(req::open(o(), kWrOnly | kAppend, 0, path)).result;
    EXPECT_EQ(status(req::write(o(), app, "END")).result, 3);
    EXPECT_EQ(testkit::read_file(path), "ab23456789END");
    EXPECT_EQ(status(req::open(o(), kRdWr | kCreat | kExcl, 0600, path)), (Status{-1, kEexist}));
    EXPECT_EQ(status(req::open(o(), kRdOnly, 0, file("missing"))), (Status{-1, 2}));
    // A success right after a failure: no error number left over from it.
    EXPECT_EQ(status(req::close(o(), app)), (Status{0, 0}));

    const Ending end = finish();
    EXPECT_TRUE(has_line(end.err, "Request: " + std::to_string(made.result) + " = open(" + path + ",0x241,0x1a0)\n"))
        << end.err;
    EXPECT_TRUE(has_line(end.err, "Request: -1 = open(" + path + ",0xc2,0x180)\n")) << end.err;
}

TEST_P(FileOps, ReadAnswersTheBytesUpToItsLimit)
{
    const std::string bytes = pattern(70000);
    testkit::write_file(file("f"), bytes);
    start();
    const std::int32_t fd = status(req::open(o(), kRdOnly, 0, file("f"))).result;
    ASSERT_GE(fd, 0);
    struct Case {
        std::int32_t count, result;
        std::uint16_t length;
    };
    const Case cases[] = {
        {5, 5, 20},            // 12 + 5 rounded up to 4
        {65508 + 100, 65508, 65520},
        {6, 6, 20},            // padded with zeros, not with the longer reply's bytes
        {-1, 4481, 4496},      // read unsigned: the limit, cut by the end of file
        {10, 0, 12},           // at end of file
    };
    std::size_t at = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const Reply reply = call(req::read(o(), fd, c.count));
        EXPECT_EQ(reply.code(), REQ_READ);
        EXPECT_EQ(reply.length(), c.length);
        EXPECT_EQ(reply.read().result, c.result);
        EXPECT_EQ(reply.read().data, bytes.substr(at, static_cast<std::size_t>(c.result)));
        EXPECT_EQ(std::string(reply.bytes().begin() + 12 + c.result, reply.bytes().end()),
                  std::string(c.length - 12 - c.result, '\0'));
        at += static_cast<std::size_t>(c.result);
    }
    const Ending end = finish();
    EXPECT_TRUE(has_line(end.err, "Request: 65508 = read(" + std::to_string(fd) + ",...,65508)\n"))
        << end.err;
}

TEST_P(FileOps, DescriptorCallsChangeTheHostsFile)
{
    const std::string path = file("f");
    testkit::write_file(path, "0123456789");
    start();
    const std::int32_t fd = status(req::open(o(), kRdWr, 0, path)).result;
    ASSERT_GE(fd, 0);
    EXPECT_EQ(status(req::lseek(o(), fd, 4, SEEK_SET)).result, 4);
    EXPECT_EQ(status(req::lseek(o(), fd, -2, SEEK_CUR)).result, 2);
    EXPECT_EQ(call(req::read(o(), fd, 2)).read().data, "23");
    EXPECT_EQ(status(req::lseek(o(), fd, -1, SEEK_END)).result, 9);
    EXPECT_EQ(status(req::lseek(o(), fd, -20, SEEK_SET)).result, -1);

    EXPECT_EQ(status(req::ftruncate(o(), fd, 3)).result, 0);
    EXPECT_EQ(testkit::read_file(path), "012");
    EXPECT_EQ(status(req::fchmod(o(), fd, 0604)).result, 0);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(status(req::fsync(o(), fd)).result, 0);

    // A copy made by dup2 shares the file and its position.
    EXPECT_EQ(status(req::dup2(o(), fd, 57)).result, 57);
    EXPECT_EQ(status(req::lseek(o(), 57, 1, SEEK_SET)).result, 1);
    EXPECT_EQ(call(req::read(o(), fd, 5)).read().data, "12");
    EXPECT_EQ(status(req::close(o(), 57)).result, 0);
    EXPECT_EQ(status(req::close(o(), fd)).result, 0);

    // A descriptor that is not open, in every request that takes one.
    const std::int32_t bad = fd;
    const Message requests[] = {
        req::read(o(), bad, 1),       req::write(o(), bad, "x"),   req::lseek(o(), bad, 0, 0),
        req::close(o(), bad),         req::dup2(o(), bad, 58),     req::fchmod(o(), bad, 0600),
        req::fsync(o(), bad),         req::ftruncate(o(), bad, 0), req::fstat(o(), bad),
        req::read(o(), -1, 1),        req::close(o(), 1 << 30),
    };
    for (const Message& request : requests) {
        SCOPED_TRACE(static_cast<int>(request[2]));
        EXPECT_EQ(status(request), (Status{-1, kEbadf}));
    }
    const Ending end = finish();
    EXPECT_EQ(end.status, 0);
    for (const char* line : {"Request: 9 = lseek({fd},-1,2)\n", "0 = ftruncate({fd},3)\n",
                                   "0 = fchmod({fd},388)\n", "0 = fsync({fd})\n", "Request: 57 = dup2({fd},57);\n",
                                   "Request: 0 = close({fd})\n"}) {
        std::string expected = line;
        expected.replace(expected.find("{fd}"), 4, std::to_string(fd));
        EXPECT_TRUE(has_line(end.err, expected)) << end.err;
    }
}

// Positions and sizes past 2 GiB do not fit the wire's signed words: the
// seek fails as EOVERFLOW (22 on the wire) and leaves the position alone.
TEST_P(FileOps, SeekPastTwoGigabytesIsOverflow)
{
    const std::string path = file("big");
    testkit::write_file(path, "");
    ASSERT_EQ(truncate(path.c_str(), 3LL << 30), 0);
    start();
    const std::int32_t fd = status(req::open(o(), kRdOnly, 0, path)).result;
    EXPECT_EQ(status(req::lseek(o(), fd, 0x7fffffff, SEEK_SET)).result, 0x7fffffff);
    EXPECT_EQ(status(req::lseek(o(), fd, 1, SEEK_CUR)), (Status{-1, kEinval}));
    EXPECT_EQ(status(req::lseek(o(), fd, 0, SEEK_END)), (Status{-1, kEinval}));
    EXPECT_EQ(status(req::lseek(o(), fd, 0, SEEK_CUR)).result, 0x7fffffff);
    EXPECT_EQ(call(req::fstat(o(), fd)).stat().result, -1);
    EXPECT_EQ(call(req::fstat(o(), fd)).stat().errnum, kEinval);
}

TEST_P(FileOps, WriteNeedsItsDataInsideTheRequest)
{
    const std::string path = file("f");
    start();
    const std::int32_t fd = status(req::open(o(), kWrOnly | kCreat, 0600, path)).result;
    EXPECT_EQ(status(req::write(o(), fd, "abcde", 6)), (Status{-1, kEinval}));
    EXPECT_EQ(status(req::write(o(), fd, "abcde", -1)), (Status{-1, kEinval}));
    EXPECT_EQ(status(req::write(o(), fd, "abcde", 0)).result, 0);
    EXPECT_EQ(status(MessageBuilder(o(), REQ_WRITE).word(static_cast<std::uint32_t>(fd)).done()).result, 0);
    // The count, not the request's length, says how much is written.
    EXPECT_EQ(status(req::write(o(), fd, "abcde", 3)).result, 3);
    EXPECT_EQ(status(req::write(o(), fd, std::string(65508, 'w'))).result, 65508);
    EXPECT_EQ(testkit::read_file(path), "abc" + std::string(65508, 'w'));
}

// A request shorter than its operation's words reads zeros for the missing
// ones, never what an earlier request left in the buffer; a path without
// its NUL inside the request is refused.
TEST_P(FileOps, ShortRequestsReadZerosAndUnterminatedPathsAreRefused)
{
    testkit::write_file(file("f"), "0123456789");
    start();
    const std::int32_t fd = status(req::open(o(), kRdOnly, 0, file("f"))).result;
    // lseek with only its descriptor, after one to 0x105 from the end:
    // offset 0 and whence 0 (set), whatever the earlier words were.
    EXPECT_EQ(status(req::lseek(o(), fd, 0x105, SEEK_END)).result, 0x10f);
    EXPECT_EQ(status(MessageBuilder(o(), REQ_LSEEK).word(static_cast<std::uint32_t>(fd)).done()).result, 0);
    EXPECT_EQ(call(req::read(o(), fd, 2)).read().data, "01");

    const Message unterminated = MessageBuilder(o(), REQ_OPEN).word(0).word(0).bytes(file("f")).done();
    EXPECT_EQ(status(unterminated), (Status{-1, kEinval}));
    EXPECT_EQ(status(MessageBuilder(o(), REQ_OPEN).word(0).done()), (Status{-1, kEinval}));
    EXPECT_EQ(status(req::close(o(), fd)).result, 0);
    EXPECT_EQ(finish().status, 0);
}

TEST_P(FileOps, WriteToAVanishedReaderAnswersEpipe)
{
    const std::string fifo = file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    start();  // first: the serving process must not hold a reader of its own
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::int32_t fd = status(req::open(o(), kWrOnly, 0, fifo)).result;
    ASSERT_GE(fd, 0);
    EXPECT_EQ(status(req::write(o(), fd, "seen")).result, 4);
    close(reader);
    EXPECT_EQ(status(req::write(o(), fd, "lost")), (Status{-1, kEpipe}));
    // The peer goes on serving.
    EXPECT_EQ(status(req::close(o(), fd)).result, 0);
    const Ending end = finish();
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.status, 0);
}

// A read waits for the whole count, also on a descriptor opened
// non-blocking: it is served like a blocking one.
TEST_P(FileOps, ReadOfANonBlockingPipeWaitsForItsData)
{
    const std::string fifo = file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    start();
    const std::int32_t fd = status(req::open(o(), kRdOnly | kNonBlock, 0, fifo)).result;
    ASSERT_GE(fd, 0);
    const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::thread late([writer] {
        for (const char* piece : {"la", "te"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (write(writer, piece, 2) != 2)
                return;
        }
        close(writer);
    });
    const DataReply got = call(req::read(o(), fd, 6)).read();
    late.join();
    EXPECT_EQ(got.result, 4);
    EXPECT_EQ(got.data, "late");
}

TEST_P(FileOps, ClosingTheConnectionEndsWithWriteFailure)
{
    start();
    client_->send(req::close(o(), peer_->server_fd()));
    const Ending end = finish();
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.err, "Request: 0 = close(" + std::to_string(peer_->server_fd()) + ")\nWrite failure\n");
}

// peerpipe opens a stream to a port of the connection's other end: here a
// listener of the test's own on the loopback address.
TEST_P(FileOps, PeerpipeConnectsBackToTheClientsHost)
{
    start(peertest::Transport::loopback_tcp);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::int32_t port = ntohs(address.sin_port);

    // Only the low 16 bits of the word are the port.
    const Status opened = status(req::peerpipe(o(), port | 0x50000));
    ASSERT_GE(opened.result, 0);
    const int stream = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(stream, 0);
    EXPECT_EQ(status(req::write(o(), opened.result, "ping")).result, 4);
    char got[4] = {};
    EXPECT_EQ(read(stream, got, 4), 4);
    EXPECT_EQ(std::string(got, 4), "ping");
    EXPECT_EQ(write(stream, "pong", 4), 4);
    EXPECT_EQ(call(req::read(o(), opened.result, 4)).read().data, "pong");
    close(stream);

    // With the listener gone, the port refuses.
    close(listener);
    EXPECT_EQ(status(req::peerpipe(o(), port)), (Status{-1, kEconnrefused}));
    const Ending end = finish();
    EXPECT_TRUE(has_line(end.err, std::to_string(opened.result) + " = peerpipe()\n"));
    EXPECT_TRUE(has_line(end.err, "-1 = peerpipe()\n"))
        << end.err;
}

// The client library's pipelined reads: every byte once, in order, whatever
// the depth and chunk; a failure is reported once every answer is in, and
// the connection stays in step.
TEST_P(FileOps, PipelinedReadsCopyTheWholeFile)
{
    const std::string bytes = pattern(200000);
    testkit::write_file(file("f"), bytes);
    testkit::write_file(file("small"), "tiny");
    start();
    struct Case {
        std::string path;
        int depth;
        std::int32_t chunk;
    };
    const Case cases[] = {
        {file("f"), 1, 65508}, {file("f"), 8, 65508}, {file("f"), 3, 1000}, {file("small"), 8, 65508},
        {file("f"), 4, 50000},  // 200000 is a multiple of the chunk: the end is an empty read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " depth " + std::to_string(c.depth) + " chunk " + std::to_string(c.chunk));
        const std::int32_t fd = status(req::open(o(), kRdOnly, 0, c.path)).result;
        std::string copy;
        const std::uint64_t total = read_to_end(*client_, fd, [&](std::span<const std::uint8_t> data) {
            copy.append(data.begin(), data.end());
        }, c.depth, c.chunk);
        EXPECT_EQ(copy, testkit::read_file(c.path));
        EXPECT_EQ(total, copy.size());
        EXPECT_EQ(status(req::close(o(), fd)).result, 0);
    }
    try {
        read_to_end(*client_, 999, [](std::span<const std::uint8_t>) {}, 5);
        ADD_FAILURE() << "no ReadFailed";
    }
    catch (const ReadFailed& failed) {
        EXPECT_EQ(failed.errnum, kEbadf);
    }
    EXPECT_EQ(call(req::header_only(o(), REQ_GETCWD)).code(), REQ_GETCWD);
}

}  // namespace

namespace {

// The opening message is served as it stands, whatever its code, but it
// holds 16 bytes whatever its length word says: data or a string that does
// not end within them is refused as in any other request.
TEST(OpeningMessage, HoldsNothingBeyondItsSixteenBytes)
{
    struct Case {
        const char* what;
        std::uint16_t length;
        std::uint8_t code;
        std::uint32_t first, second;
        const char* tail;  // the last 4 bytes
        Status status;
        bool written;
    };
    const Case cases[] = {
        {"write within", 16, REQ_WRITE, 2, 4, "ABCD", {4, 0}, true},
        {"write of 100 under a length of 4096", 4096, REQ_WRITE, 2, 100, "ABCD", {-1, kEinval}, false},
        {"write of 65508 under a length of 65535", 0xffff, REQ_WRITE, 2, 65508, "ABCD", {-1, kEinval}, false},
        // "/tmp////////": a path whose NUL would be the one after the 16 bytes.
        {"stat path without a NUL", 4096, REQ_STAT, 0x706d742f, 0x2f2f2f2f, "////", {-1, kEinval}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peertest::ServedPeer peer(DefaultCodeTable(), false);
        Connection client = peer.connect(host_order());
        Message opening = MessageBuilder(host_order(), c.code).word(c.first).word(c.second).bytes(c.tail).done();
        ASSERT_EQ(opening.size(), 16U);
        std::memcpy(opening.data(), &c.length, sizeof c.length);
        if (c.code == REQ_STAT)  // the path's bytes as they stand, not as words
            std::memcpy(opening.data() + 4, "/tmp////////", 12);
        const Reply reply = client.call(opening);
        EXPECT_EQ(reply.status(), c.status);
        client.close();
        const Ending end = peer.wait();
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(end.err.find("ABCD") != std::string::npos, c.written) << end.err;
        EXPECT_EQ(end.err.find('\0'), std::string::npos);
    }
}

}  // namespace
