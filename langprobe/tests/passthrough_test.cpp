// The rest of a job after the decision, between every pair of ends a print
// filter meets: exactly the bytes, by the way the kernel allows, and every
// failure reported on its own side as it always was.
#include "passthrough.hpp"

#include "child.hpp"
#include "ends.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using lng::CopyEnd;
using lng::Way;
using lptest::In;
using lptest::Out;
using lptest::Sink;
using lptest::Source;

const char* name_of(In in)
{
    switch (in) {
    case In::File: return "file";
    case In::Pipe: return "pipe";
    case In::Failing: return "failing input";
    }
    return "?";
}

const char* name_of(Out out)
{
    switch (out) {
    case Out::File: return "file";
    case Out::AppendFile: return "O_APPEND file";
    case Out::Pipe: return "pipe";
    case Out::Terminal: return "terminal";
    case Out::Socket: return "socket";
    case Out::GonePipe: return "pipe whose reader goes";
    }
    return "?";
}

std::string route_name(In in, Out out)
{
    return std::string(name_of(in)) + " to " + name_of(out);
}

// Whether a copy is exact; if not, where it first goes wrong (the jobs are
// too large to print whole).
testing::AssertionResult same_bytes(const std::string& got, const std::string& want)
{
    if (got == want)
        return testing::AssertionSuccess();
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    return testing::AssertionFailure()
           << got.size() << " bytes where " << want.size() << " are due, the first difference at byte "
           << (diff.first - got.begin());
}

// More than a pipe langprobe has grown (1 MiB) holds, so that a reader who
// goes finds it still writing; larger than a plain block, and a multiple of
// no pipe or block size.
const std::string big_job = lptest::patterned_job((std::size_t{2} << 20) + 12345);
// What fits before the page where a failing input fails.
const std::string small_job = lptest::patterned_job(3000);

struct Route {
    In in;
    Out out;
    std::vector<Way> ways;  // the ways allowed to move the bytes
    CopyEnd end;
};

// copy_rest itself, in this process, so that the ways taken show. It starts
// where a scan of the first bytes left the descriptors. A terminal takes
// sendfile and splice on some kernels and refuses them on others; an
// O_APPEND file and /proc/self/mem never take them, so there only plain
// reads and writes move the bytes and meet the failure.
TEST(CopyRest, EveryPairOfEndsGetsExactlyTheRest)
{
    constexpr std::size_t kScanned = 4;
    const Route routes[] = {
        {In::File, Out::File, {Way::CopyRange}, CopyEnd::Done},
        {In::File, Out::AppendFile, {Way::ReadWrite}, CopyEnd::Done},
        {In::File, Out::Pipe, {Way::Splice}, CopyEnd::Done},
        {In::File, Out::Terminal, {Way::SendFile, Way::ReadWrite}, CopyEnd::Done},
        {In::File, Out::Socket, {Way::SendFile}, CopyEnd::Done},
        {In::Pipe, Out::File, {Way::Splice}, CopyEnd::Done},
        {In::Pipe, Out::AppendFile, {Way::ReadWrite}, CopyEnd::Done},
        {In::Pipe, Out::Pipe, {Way::Splice}, CopyEnd::Done},
        {In::Pipe, Out::Terminal, {Way::Splice, Way::ReadWrite}, CopyEnd::Done},
        {In::Pipe, Out::Socket, {Way::Splice}, CopyEnd::Done},
        {In::Failing, Out::File, {Way::ReadWrite}, CopyEnd::ReadFailed},
        {In::Failing, Out::Pipe, {Way::ReadWrite}, CopyEnd::ReadFailed},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route_name(route.in, route.out));
        const std::string& job = route.in == In::Failing ? small_job : big_job;
        const std::string scanned = job.substr(0, kScanned);
        const std::string rest = job.substr(kScanned);
        Source source(route.in, job, kScanned);
        Sink sink(route.out, rest.size(), scanned);
        source.start(true);
        sink.start();

        const lng::CopyResult copied = lng::copy_rest(source.fd(), sink.fd());
        sink.close_writing_end();

        EXPECT_EQ(copied.end, route.end) << std::strerror(copied.error);
        if (route.end == CopyEnd::ReadFailed) {
            EXPECT_EQ(copied.error, EIO);
        }
        const bool file = route.out == Out::File || route.out == Out::AppendFile;
        EXPECT_TRUE(same_bytes(sink.result(), file ? job : rest));
        std::uint64_t by_allowed = 0;
        std::uint64_t by_all = 0;
        for (std::size_t w = 0; w < lng::kWays; ++w) {
            by_all += copied.moved[w];
            for (const Way allowed : route.ways)
                if (static_cast<std::size_t>(allowed) == w)
                    by_allowed += copied.moved[w];
        }
        EXPECT_EQ(by_allowed, rest.size());
        EXPECT_EQ(by_all, rest.size());
    }
}

struct Setting {
    In in;
    Out out;
    rlim_t file_size_limit;
    std::size_t taken;  // by a reader that goes away
    int status;
    std::string err;
    std::size_t out_bytes;  // of the job; npos: all of it
};

constexpr std::size_t kAll = std::string::npos;
const std::string too_large = "lng: error on write: File too large\n";
const std::string broken_pipe = "lng: error on write: Broken pipe\n";
const std::string read_failed = "lng: error on read: Input/output error\n";

// langprobe whole, on a PostScript job: its exit status, its messages and
// exactly what reached its output, the job or the part before a failure.
// The limits and the reader's share fall after the scanned bytes, so the
// copy of the rest meets them.
TEST(PassThrough, EveryPairOfEndsStatusAndOutput)
{
    constexpr rlim_t kNone = RLIM_INFINITY;
    const Setting runs[] = {
        {In::File, Out::File, kNone, 0, 1, "", kAll},
        {In::File, Out::AppendFile, kNone, 0, 1, "", kAll},
        {In::File, Out::Pipe, kNone, 0, 1, "", kAll},
        {In::File, Out::Terminal, kNone, 0, 1, "", kAll},
        {In::File, Out::Socket, kNone, 0, 1, "", kAll},
        {In::Pipe, Out::File, kNone, 0, 1, "", kAll},
        {In::Pipe, Out::AppendFile, kNone, 0, 1, "", kAll},
        {In::Pipe, Out::Pipe, kNone, 0, 1, "", kAll},
        {In::Pipe, Out::Terminal, kNone, 0, 1, "", kAll},
        {In::Pipe, Out::Socket, kNone, 0, 1, "", kAll},
        {In::File, Out::File, 100000, 0, 255, too_large, 100000},
        {In::File, Out::AppendFile, 100000, 0, 255, too_large, 100000},
        {In::Pipe, Out::File, 100000, 0, 255, too_large, 100000},
        {In::Pipe, Out::AppendFile, 100000, 0, 255, too_large, 100000},
        {In::File, Out::GonePipe, kNone, 5000, 255, broken_pipe, 5000},
        {In::Pipe, Out::GonePipe, kNone, 5000, 255, broken_pipe, 5000},
        {In::Failing, Out::File, kNone, 0, 255, read_failed, kAll},
        {In::Failing, Out::Pipe, kNone, 0, 255, read_failed, kAll},
    };
    for (const Setting& run : runs) {
        const std::string job = "%!PS-Adobe-3.0\n" + (run.in == In::Failing ? small_job : big_job);
        SCOPED_TRACE(route_name(run.in, run.out) + (run.file_size_limit != kNone ? " with a size limit" : ""));
        Source source(run.in, job);
        Sink sink(run.out, run.out == Out::Terminal ? job.size() : run.taken);
        lptest::Child child(lptest::langprobe_argv({}), source.fd(), sink.fd(), run.file_size_limit);
        source.start(false);
        sink.start();
        sink.close_writing_end();
        const lptest::Outcome r = child.wait();
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, run.status);
        EXPECT_EQ(r.err, run.err);
        EXPECT_TRUE(same_bytes(sink.result(), job.substr(0, run.out_bytes)));
    }
}

}  // namespace
