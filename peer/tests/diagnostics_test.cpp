// Logging never disturbs errno: operations log a failed call before they
// read its error for the reply.
#include "protocol/diagnostics.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

TEST(Diagnostics, ErrnoSurvivesLoggingEvenWhenTheWriteFails)
{
    // Standard error on a device where every write fails with ENOSPC.
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    const int saved_stderr = dup(2);
    ASSERT_GE(saved_stderr, 0);
    ASSERT_EQ(dup2(full, 2), 2);
    const int saved_verbose = verbose;
    verbose = 1;

    int after_error = 0;
    int after_verbose = 0;
    errno = ENOENT;
    Error("failing %d\n", 1);
    after_error = errno;
    errno = EACCES;
    Verbose("failing %d\n", 2);
    after_verbose = errno;

    verbose = saved_verbose;
    dup2(saved_stderr, 2);
    close(saved_stderr);
    close(full);
    EXPECT_EQ(after_error, ENOENT);
    EXPECT_EQ(after_verbose, EACCES);
}

}  // namespace
