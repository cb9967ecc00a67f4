// Diagnostics on standard error: Error always, Verbose only in verbose mode.
// Neither adds a prefix or a newline; each format carries its own. Both
// leave errno as they found it, so a call's error can be logged before it
// is answered.
#pragma once

extern int verbose;  // non-zero in verbose mode

[[gnu::format(printf, 1, 2)]] void Error(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void Verbose(const char* format, ...);
