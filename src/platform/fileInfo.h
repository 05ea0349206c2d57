// Files: open, read, write, close, their information, stamps and attributes.
#pragma once

#include <cstdint>

#include "platform/dosAttrib.h"

// The file-status record of level 1. The size is 64 bits wide so that a file of 4 GiB or more
// is seen as what it is, not as its size modulo 2^32.
struct FileStatus {
    uint16_t createDate;
    uint16_t createTime;
    uint16_t accessDate;
    uint16_t accessTime;
    uint16_t writeDate;
    uint16_t writeTime;
    uint64_t fileSize;
    uint64_t allocSize;
    uint16_t attributes;
    // Beyond the record of level 1: the stamp as Linux holds it, and the permission bits.
    int64_t modifiedSeconds;  // since 1970-01-01 UTC
    uint32_t modifiedNanoseconds;
    uint32_t mode;  // the permission bits, 07777
};

// Read-only, close-on-exec, denying nothing to other processes. Returns an OsError; a
// directory, FIFO or device is refused with OS_ACCESS_DENIED (its data never ends or blocks).
int osOpenRead(const char* path, int* fd);
// osOpenRead and osQueryFileInfo in one: the file is looked at once. OS_STATUS_UNKNOWN, with
// the file open, when it was opened but could not be looked at.
constexpr int OS_STATUS_UNKNOWN = -1;
int osOpenReadWithStatus(const char* path, const char* name, int* fd, FileStatus* status);
// The same for the entry name of the directory open as directoryFd; a symbolic link is not
// followed (OS_LINK_REFUSED).
int osOpenReadAtWithStatus(int directoryFd, const char* name, int* fd, FileStatus* status);
int osRead(int fd, void* buffer, uint32_t length, uint32_t* got);
// A short write is reported through *written; the result is OS_OK unless the call failed.
int osWrite(int fd, const void* buffer, uint32_t length, uint32_t* written);
int osClose(int fd);

// Size, last-write stamp and attribute word of an open file; name is the file's own name
// (its last path component), which decides the hidden bit for names beginning with ".".
int osQueryFileInfo(int fd, const char* name, FileStatus* status);
// Sets the last-write stamp through the open file; a date and time pair of 0 leaves it as it
// is. OS_INVALID_PARAMETER for a date or time that does not exist, and nothing changes.
int osSetFileInfo(int fd, const FileStatus* status);

// The exact last-write stamp and the permission bits, without set-user-ID, set-group-ID and
// sticky bits; for the extended transfer.
int osSetExactFileTime(int fd, int64_t seconds, uint32_t nanoseconds);
// current is the file's bits as they stand when known (0 otherwise): equal ones are not set.
int osSetPermissions(int fd, uint32_t mode, uint32_t current);
// Hidden, system and archive into the stored attribute alone; read-only is left to the
// permission bits.
int osStoreDosAttributes(int fd, uint16_t attributes);
// The attributes stored for the file or directory fd has open (hidden, system, archive,
// read-only as stored); 0 where none are stored or what is stored is no valid value.
uint16_t osStoredDosAttributes(int fd);

// Where a file of zero bytes is to be written: the bytes are left as a hole instead (the file
// reads the same); osSetFileSize gives the file its length at the end.
int osSkipZeros(int fd, uint32_t length);
// Where the next read or write of the file begins.
int osSeekTo(int fd, uint64_t offset);
int osSetFileSize(int fd, uint64_t size);

// Attribute words: read-only is the owner's write permission; hidden, system and archive are
// stored in the user.DOSATTRIB extended attribute (Samba's "0x.." text form), which carries
// read-only as well for Samba's sake. A file
// system without user extended attributes drops hidden, system and archive silently.
int osQueryFileMode(const char* path, uint16_t* attributes);
// The size of the file path names (a link followed, as the sender's open follows it).
int osFileSizeOf(const char* path, uint64_t* size);
int osSetFileModeFd(int fd, uint16_t attributes);
