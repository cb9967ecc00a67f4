// The file descriptor operations: open, read, write, lseek, close, dup2,
// peerpipe, fchmod, fsync, ftruncate. Descriptors are the peer's own.
#pragma once

#include "protocol/codes.hpp"

#include <cstdint>

OperationFamily FileOperations();

// The host's open flags for the wire's: the access field (bits 0x3: 0 read,
// 1 write, else both) and O_CREAT 0x200, O_TRUNC 0x400, O_EXCL 0x800,
// O_APPEND 0x1000, O_NONBLOCK 0x2000; every other bit is dropped.
int HostOpenFlags(std::uint32_t wire_flags);
