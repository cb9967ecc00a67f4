#include "protocol/diagnostics.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

int verbose = 0;

void Error(const char* format, ...)
{
    const int saved = errno;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    errno = saved;
}

void Verbose(const char* format, ...)
{
    if (!verbose)
        return;
    const int saved = errno;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    errno = saved;
}
