// Directory search with the old system's patterns and attribute masks.
#pragma once

#include <cstdint>

#include "platform/fileInfo.h"

constexpr int FIND_NAME_SIZE = 256;
constexpr int FIND_PATH_SIZE = 4096;

// What an entry is, as the directory holds it.
enum FindType : uint8_t {
    FOUND_FILE = 0,
    FOUND_DIRECTORY,
    FOUND_LINK,  // only with FIND_ENTRIES; otherwise a link is what it leads to
    FOUND_FIFO,  // these three only with FIND_ENTRIES
    FOUND_SOCKET,
    FOUND_DEVICE,
};

struct FindEntry {
    uint16_t attributes;
    bool isLink;   // reached through a symbolic link
    uint8_t type;  // FindType
    char name[FIND_NAME_SIZE];
    // With FIND_OPENED, a plain file open for reading (its finder closes it or takes it over),
    // and what its status said through the open file; -1 for none.
    int fd;
    FileStatus status;
};

// A mask bit beyond the attributes: only directories are wanted, so entries that the directory
// listing already shows to be something else are passed over without being looked at.
constexpr uint16_t FIND_DIRECTORIES_ONLY = 0x100;
// Entries as they stand: a symbolic link is found as a link (never followed, its attributes its
// own), and FIFOs, sockets and devices are found too, so that none is passed over unseen.
constexpr uint16_t FIND_ENTRIES = 0x200;
// A plain file that the listing shows as one is opened for reading from the directory open for
// the search and looked at through the open file, for a finder that would open it next: one
// look instead of a look by name now and another once it is open. One that cannot be opened
// so is found as without the bit, and whoever opens it meets why.
constexpr uint16_t FIND_OPENED = 0x400;

// One open search. Plain data: the traversal allocates it and the platform fills it.
struct FindHandle {
    void* dir;  // the open directory stream, or null
    uint16_t mask;
    bool literal;  // the pattern names one entry exactly: found by osFindFirst, or not at all
    char pattern[FIND_NAME_SIZE];
    char directory[FIND_PATH_SIZE];  // the searched directory, ending in "/"
};

// spec is a directory path followed by one pattern ("/src/*.c"); without a "/" the current
// directory is searched. A pattern without "*" and "?" names one entry exactly, in its case.
// Entries with the hidden, system or directory bit are found only when mask holds that bit;
// others always. Only directories and plain files are found (links followed) unless the mask
// holds FIND_ENTRIES; "." and ".." are directories like any other. Returns OS_OK with the first
// entry, OS_FILE_NOT_FOUND or OS_NO_MORE_FILES when nothing matches (OS_NO_MORE_FILES for an empty
// pattern, as for a drive's root), OS_PATH_NOT_FOUND for a missing directory, OS_ACCESS_DENIED, or
// another OsError. The handle is closed again unless the result is OS_OK.
int osFindFirst(const char* spec, uint16_t mask, FindHandle* handle, FindEntry* entry);
// OS_OK with the next entry, OS_NO_MORE_FILES at the end, or another OsError.
int osFindNext(FindHandle* handle, FindEntry* entry);
void osFindClose(FindHandle* handle);

// "*" any run, "?" one character, letters a-z without regard to case; a trailing ".*" may
// also match nothing, so "*.*" matches every name; a pattern ending in "." matches names
// without a dot.
bool matchPattern(const char* pattern, const char* name);
