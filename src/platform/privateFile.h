// A file only its owner may see: read whole, after its owner and permission bits are checked.
#pragma once

#include <cstddef>

enum PrivateFileStatus : int {
    PRIVATE_FILE_OK = 0,
    PRIVATE_FILE_MISSING = 1,         // cannot be opened: no such file, or no right to read it
    PRIVATE_FILE_NOT_PLAIN = 2,       // a directory, device, FIFO or the like
    PRIVATE_FILE_OPEN_TO_OTHERS = 3,  // any permission bit for group or others
    PRIVATE_FILE_FOREIGN_OWNER = 4,   // not owned by the effective user
    PRIVATE_FILE_TOO_LARGE = 5,       // more than cap bytes
    PRIVATE_FILE_READ_FAILED = 6,
};

// Reads the file at path (a link is followed: the file it names is the one checked) into
// buffer, at most cap bytes, and sets *length. Group or others may neither read nor change a
// secret: a group-writable file lets another user put in a secret of their own choosing, so
// every bit of 077 refuses the file, as "chmod 600" gives it. On any status but OK the buffer
// holds nothing of the file.
int osReadPrivateFile(const char* path, char* buffer, size_t cap, size_t* length);
