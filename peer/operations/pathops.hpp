// The directory and path operations: directory streams, file status, links,
// creation and removal, permissions, the current directory, link contents,
// renaming, truncation by path and file system statistics.
#pragma once

#include "protocol/codes.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

OperationFamily PathOperations();

// Fill the status record (offsets 12 to 48) and the statistics record's
// figures (offsets 12 to 32) from what the host reported. False, with errno
// EOVERFLOW, when a value does not fit its 32-bit word: sizes, times and
// the statistics' figures are signed, the other status fields unsigned.
bool FillStatRecord(PeerReply& reply, const struct stat& info);
bool FillStatvfsRecord(PeerReply& reply, const struct statvfs& info);
