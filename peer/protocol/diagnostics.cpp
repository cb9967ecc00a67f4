#include "protocol/diagnostics.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

int verbose = 0;

namespace {

// A message on standard error that leaves errno as it found it, so that a
// caller may still report the failure it is logging.
void report(const char* format, va_list args)
{
    const int saved = errno;
    std::vfprintf(stderr, format, args);
    errno = saved;
}

}  // namespace

void Error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    report(format, args);
    va_end(args);
}

void Verbose(const char* format, ...)
{
    if (!verbose)
        return;
    va_list args;
    va_start(args, format);
    report(format, args);
    va_end(args);
}
