// Short sessions of requests, one a family, in either byte order: the seeds
// of fuzz_peer, and what make_reply_seeds asks a real peer for the seeds of
// fuzz_replies.
#pragma once

#include "requests.hpp"

#include <vector>

namespace fuzzseeds {

using namespace peerclient;

using Session = std::vector<Message>;

// Each session begins with a connection request. This one works on descriptor 5 and its duplicate
// 9, writing and then reading back five bytes, and closes both before it ends.
inline Session files(ByteOrder o)
{
    return {req::connection(o, 2, 7),
            req::open(o, 0x0202, 0644, "f"),
            req::write(o, 5, "hello"),
            req::lseek(o, 5, 0, 0),
            req::read(o, 5, 16),
            req::fstat(o, 5),
            req::dup2(o, 5, 9),
            req::fchmod(o, 9, 0600),
            req::fsync(o, 9),
            req::ftruncate(o, 9, 2),
            req::close(o, 9),
            req::close(o, 5)};
}

// The requests depend on their order: the directory "d" is made, entered and left before it is
// read through handle 1. That handle is read, rewound and read again, then closed. The link "l"
// and its renamed hard link are unlinked before the closing rmdir, which comes last.
inline Session paths(ByteOrder o)
{
    return {req::connection(o, 2, 7),
            req::mkdir(o, 0755, "d"),
            req::chdir(o, "d"),
            req::header_only(o, REQ_GETCWD),
            req::chdir(o, ".."),
            req::opendir(o, "."),
            req::readdir(o, 1),
            req::rewinddir(o, 1),
            req::readdir(o, 1),
            req::closedir(o, 1),
            req::symlink(o, "d", "l"),
            req::readlink(o, "l"),
            req::lstat(o, "l"),
            req::stat(o, "d"),
            req::access(o, 4, "d"),
            req::chmod(o, 0700, "d"),
            req::link(o, "l", "k"),
            req::rename(o, "k", "m"),
            req::unlink(o, "m"),
            req::unlink(o, "l"),
            req::truncate(o, 0, "d"),
            req::statvfs(o, "."),
            req::rmdir(o, "d")};
}

// The connection here passes 1 where the other sessions pass 2. The second getenv of "A" follows
// the setenv, so it asks for a value this same session has set. Most of the rest are bare headers
// with no body.
inline Session environment(ByteOrder o)
{
    return {req::connection(o, 1, 7),
            MessageBuilder(o, REQ_GETENV).string("HOME").done(),
            req::setenv(o, {"A=b", "C=d"}),
            MessageBuilder(o, REQ_GETENV).string("A").done(),
            req::header_only(o, REQ_GETTIMEOFDAY),
            req::header_only(o, REQ_GETUID),
            req::header_only(o, REQ_GETEGID),
            req::header_only(o, REQ_GETLOGIN),
            req::header_only(o, REQ_GETHOSTNAME),
            req::getservbyname(o, "ftp", "tcp"),
            req::getpwuid(o, 0),
            req::getpwnam(o, "root"),
            req::header_only(o, REQ_GETPID),
            req::header_only(o, REQ_GETPPID),
            req::header_only(o, REQ_GETPGRP)};
}

// Framing the loop must refuse: a length beyond the buffer, a body that
// never comes.
inline Session framing(ByteOrder o)
{
    // The 40-byte REQ_STAT header is the last message, so nothing follows it as a body.
    return {req::connection(o, 2, 7), header(o, 65535, REQ_OPEN), header(o, 40, REQ_STAT)};
}

}  // namespace fuzzseeds
