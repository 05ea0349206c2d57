// Entries that are no plain files, as the extended transfer carries them: symbolic links as
// links and directories with their stamps, on both sides; never following a link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/fileInfo.h"

// The entry at path as it stands (a link is not followed): stamp, permission bits and
// attribute word, with size 0; name is its last component. An OsError otherwise.
int osEntryStatus(const char* path, const char* name, FileStatus* status);
// The target text of the link at path, zero-terminated; OS_NAME_TOO_LONG when it does not fit
// cap bytes with its zero.
int osReadLinkText(const char* path, char* text, size_t cap, size_t* length);
// Whether the directory at path holds no entry at all; false when it cannot be read.
bool osDirectoryIsEmpty(const char* path);

// Makes the link name below dirFd with the target text as it is, never resolved. Without
// replace an existing name stays (OS_FILE_EXISTS); with it a file or link of that name is
// replaced at once (the link is made under a temporary name first), a directory never.
int osMakeLinkAt(int dirFd, const char* name, const char* target, bool replace);
// The last-write stamp of the link itself.
int osSetLinkTimeAt(int dirFd, const char* name, int64_t seconds, uint32_t nanoseconds);
