// The digest of a stretch of an open file, within a time: a peer waits for it, and gives up on
// an answer that takes too long.
#pragma once

#include <cstdint>

#include "protocol/digest.h"

enum FileDigestStatus {
    FILE_DIGEST_OK = 0,
    FILE_DIGEST_READ_FAILED,  // a read failed, or the file ended before the stretch did
    FILE_DIGEST_TOO_SLOW,     // the monotonic clock passed deadlineMs first
    FILE_DIGEST_NO_MEMORY,
};

// XXH3-128 of length bytes of fd from offset on, read through buffer (of bufferSize bytes);
// the file's position is left after what was read.
int digestFileStretch(int fd, uint64_t offset, uint64_t length, uint8_t* buffer,
                      uint32_t bufferSize, uint64_t deadlineMs, Digest* digest);
