// What one request costs: reads of the connection, writes and sends,
// seeks, and allocations. This executable is linked with read, write, send
// and lseek wrapped (see CMakeLists.txt) and counts every call, and every
// operator new, in the serving child; a probe operation reports the counts.
#include "operations/fileops.hpp"
#include "protocol/policy.hpp"
#include "served.hpp"
#include "test_operations.hpp"
#include "testkit/files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

namespace {

long reads = 0;
long writes = 0;
long sends = 0;
long seeks = 0;
long allocations = 0;

}  // namespace

// The linker's --wrap fixes these names.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {
ssize_t __real_read(int fd, void* buffer, size_t count);
ssize_t __real_write(int fd, const void* buffer, size_t count);
ssize_t __real_send(int fd, const void* buffer, size_t count, int flags);
off_t __real_lseek(int fd, off_t offset, int whence);
off_t __real_lseek64(int fd, off_t offset, int whence);

ssize_t __wrap_read(int fd, void* buffer, size_t count)
{
    ++reads;
    return __real_read(fd, buffer, count);
}

ssize_t __wrap_write(int fd, const void* buffer, size_t count)
{
    ++writes;
    return __real_write(fd, buffer, count);
}

ssize_t __wrap_send(int fd, const void* buffer, size_t count, int flags)
{
    ++sends;
    return __real_send(fd, buffer, count, flags);
}

off_t __wrap_lseek(int fd, off_t offset, int whence)
{
    ++seeks;
    return __real_lseek(fd, offset, whence);
}

off_t __wrap_lseek64(int fd, off_t offset, int whence)
{
    ++seeks;
    return __real_lseek64(fd, offset, whence);
}
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

// GCC takes the free below for a mismatch with the new above, which is what
// it pairs with.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using namespace peerclient;

void probe(int, PeerRequest&, PeerReply& reply)
{
    reply.set_length(24);
    reply.set_word(4, static_cast<std::uint32_t>(reads));
    reply.set_word(8, static_cast<std::uint32_t>(writes));
    reply.set_word(12, static_cast<std::uint32_t>(sends));
    reply.set_word(16, static_cast<std::uint32_t>(seeks));
    reply.set_word(20, static_cast<std::uint32_t>(allocations));
}

// Under a code whose reply words are all converted.
constexpr OperationEntry kProbe[] = {{REQ_FSTAT, probe}};

struct Counts {
    long reads, writes, sends, seeks, allocations;

    Counts operator-(const Counts& before) const
    {
        return {reads - before.reads, writes - before.writes, sends - before.sends, seeks - before.seeks,
                allocations - before.allocations};
    }
    bool operator==(const Counts&) const = default;
};

void PrintTo(const Counts& c, std::ostream* out)
{
    *out << "{reads " << c.reads << ", writes " << c.writes << ", sends " << c.sends << ", seeks " << c.seeks
         << ", allocations " << c.allocations << "}";
}

Message probe_request(ByteOrder o)
{
    return req::fstat(o, 0);
}

Counts counts_in(const Reply& reply)
{
    return {reply.sword(4), reply.sword(8), reply.sword(12), reply.sword(16), reply.sword(20)};
}

class Cost : public ::testing::TestWithParam<ByteOrder> {
protected:
    void serve(std::initializer_list<OperationFamily> families)
    {
        peer_ = std::make_unique<peertest::ServedPeer>(peertest::table_with(families), false);
        client_.reset(new Connection(peer_->connect(GetParam())));
        client_->handshake();
        last_ = counts_in(client_->call(probe_request(GetParam())));
    }
    // What was spent since the last probe, this probe included.
    Counts spent()
    {
        const Counts now = counts_in(client_->call(probe_request(GetParam())));
        const Counts difference = now - last_;
        last_ = now;
        return difference;
    }
    Connection& client() { return *client_; }

    std::unique_ptr<peertest::ServedPeer> peer_;
    std::unique_ptr<Connection> client_;
    Counts last_{};
};

INSTANTIATE_TEST_SUITE_P(BothOrders, Cost, ::testing::Values(ByteOrder::little, ByteOrder::big),
                         [](const auto& info) { return std::string(order_name(info.param)); });

// A request arriving alone costs one read and one send of its reply,
// whether it has a body or not; requests that arrive together cost one
// read for all, and their replies one send, except where a request must
// find the replies before it sent.
TEST_P(Cost, OneReadPerArrivalOneSendPerBurstNoAllocation)
{
    const ByteOrder o = GetParam();
    serve({peertest::TestOperations(), kProbe});
    constexpr long n = 40;
    EXPECT_EQ(spent(), (Counts{1, 0, 1, 0, 0}));

    for (int i = 0; i < n; ++i)
        client().call(req::kill(o, i, 0));
    EXPECT_EQ(spent(), (Counts{n + 1, 0, n + 1, 0, 0}));
    for (int i = 0; i < n; ++i)
        client().call(req::header_only(o, REQ_SETSID));
    EXPECT_EQ(spent(), (Counts{n + 1, 0, n + 1, 0, 0}));

    // A pipelined burst, the probe last, in one send: the probe counts
    // before its own reply, which goes out with all the others.
    const auto send_burst = [&](std::initializer_list<RequestCode> header_only) {
        Message burst;
        for (int i = 0; i < n; ++i) {
            const Message stat = req::stat(o, std::string(static_cast<std::size_t>(i), 'x'));
            burst.insert(burst.end(), stat.begin(), stat.end());
            for (const RequestCode code : header_only) {
                const Message request = req::header_only(o, code);
                burst.insert(burst.end(), request.begin(), request.end());
            }
        }
        const Message last = probe_request(o);
        burst.insert(burst.end(), last.begin(), last.end());
        client().send(burst);
        for (int i = 0; i < 2 * n; ++i)
            client().receive();
        const Counts now = counts_in(client().receive());
        const Counts difference = now - last_;
        last_ = now;
        return difference;
    };
    EXPECT_EQ(send_burst({REQ_SETSID}), (Counts{1, 0, 1, 0, 0}));
    // REQ_FORK, answered here with nothing at all, and REQ_KILL have the
    // replies kept before them sent first.
    EXPECT_EQ(send_burst({REQ_SETSID, REQ_FORK}), (Counts{1, 0, n + 1, 0, 0}));
    EXPECT_EQ(send_burst({REQ_KILL}), (Counts{1, 0, n + 1, 0, 0}));
}

// A write to a file is one write; a seek from the start or from where the
// descriptor is, one lseek.
TEST_P(Cost, FileRequestsMakeOnlyTheCallsTheyNeed)
{
    const ByteOrder o = GetParam();
    const testkit::TempDir dir;
    serve({FileOperations(), kProbe});
    const Status opened = client().call(req::open(o, 0x2 | 0x200, 0600, dir.file("data"))).status();
    ASSERT_GE(opened.result, 0);
    const int fd = opened.result;
    spent();

    EXPECT_EQ(client().call(req::write(o, fd, "abcdef")).status(), (Status{6, 0}));
    EXPECT_EQ(spent(), (Counts{2, 1, 2, 0, 0}));
    EXPECT_EQ(client().call(req::lseek(o, fd, 2, SEEK_SET)).status(), (Status{2, 0}));
    EXPECT_EQ(client().call(req::lseek(o, fd, 1, SEEK_CUR)).status(), (Status{3, 0}));
    EXPECT_EQ(spent(), (Counts{3, 0, 3, 2, 0}));
    // From the end the way back is not known without asking.
    EXPECT_EQ(client().call(req::lseek(o, fd, -1, SEEK_END)).status(), (Status{5, 0}));
    EXPECT_EQ(spent(), (Counts{2, 0, 2, 2, 0}));
}

// A refused request costs what a served one does: the reads of its header
// and body, the write of its reply, and no allocation; the policy itself
// makes no call at all.
TEST_P(Cost, RefusalCostsWhatServingDoes)
{
    const ByteOrder o = GetParam();
    std::string unknown;
    ASSERT_TRUE(requestPolicy.deny("stat", unknown));
    requestPolicy.set_read_only();  // refuses kill and setsid
    serve({peertest::TestOperations(), kProbe});
    requestPolicy = RequestPolicy{};  // the serving child has its copy
    constexpr long n = 40;
    constexpr std::int32_t kWireEacces = 13;

    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(client().call(req::kill(o, i, 0)).status(), (Status{-1, kWireEacces}));
        EXPECT_EQ(client().call(req::header_only(o, REQ_SETSID)).status(), (Status{-1, kWireEacces}));
        EXPECT_EQ(client().call(req::stat(o, "/")).stat().errnum, kWireEacces);
    }
    EXPECT_EQ(spent(), (Counts{3 * n + 1, 0, 3 * n + 1, 0, 0}));
}

}  // namespace
