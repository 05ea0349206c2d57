// Receiver-side file operations relative to an open directory, never following a link.
#pragma once

#include <cstddef>
#include <cstdint>

enum EntryKind {
    ENTRY_MISSING = 0,
    ENTRY_FILE = 1,
    ENTRY_DIRECTORY = 2,
    ENTRY_LINK = 3,
    ENTRY_OTHER = 4
};

// In place of a directory descriptor: a name is a path as it stands (AT_FDCWD).
constexpr int OS_PATH_AS_GIVEN = -100;

// Opens the directory name below parentFd (or an absolute path with OS_PATH_AS_GIVEN) without
// following a symbolic link in its last component. OS_LINK_REFUSED for a link, OS_PATH_NOT_FOUND
// for a missing or non-directory name.
int osOpenDirectoryAt(int parentFd, const char* name, int* fd);
// OS_OK when made, OS_ACCESS_DENIED when the name exists.
int osMakeDirAt(int parentFd, const char* name);
// The receiver's own target directory, as the user named it (a link to it is followed).
int osOpenDirectory(const char* path, int* fd);
// What name below dirFd is, without following a link; for a plain file *readable tells whether
// it can be opened for reading, *writable whether its owner may write it (not read-only).
int osEntryKindAt(int dirFd, const char* name, EntryKind* kind, bool* readable, bool* writable);
int osCloseDirectory(int fd);
// Opens the plain file name below dirFd for reading, never through a link.
int osOpenFileAt(int dirFd, const char* name, int* fd);
// Which file or directory fd has open; and whether the chain below ("/" between names, "" for
// the directory itself) in the directory topFd has open leads to that one without passing a
// link. Where the system cannot open a chain so (before Linux 5.6), the answer is no.
struct EntryIdentity {
    uint64_t device;
    uint64_t inode;
};
int osIdentityOf(int fd, EntryIdentity* identity);
// The same of the entry name below dirFd itself (a link's own, never its target's).
int osIdentityAt(int dirFd, const char* name, EntryIdentity* identity);
bool osChainIs(int topFd, const char* below, const EntryIdentity& identity);
// Whether the directory fd has open keeps every name exactly as it was given (no case or other
// folding), as far as the system tells: false where it is not known.
bool osNamesKeptExactly(int fd);
// Whether this process may make entries in the directory fd has open.
bool osDirectoryWritable(int fd);
// Why a file cannot be made in the directory fd has open, in the system's words ("Permission
// denied", "Read-only file system", ...), into reason (cut to cap).
void osWhyNotWritable(int fd, char* reason, size_t cap);
// Why path is no directory that can be opened, in the system's words.
void osWhyNoDirectory(const char* path, char* reason, size_t cap);

// A file that is written in full before it appears under its name: on Linux an unnamed
// O_TMPFILE where the file system has them, else a hidden temporary name in the same
// directory.
struct TempFile {
    int fd;
    int dirFd;
    bool anonymous;
    char name[256];     // the temporary name when not anonymous
    unsigned mode = 0;  // the permission bits it was made with, 0 when they are not known
};
int osCreateTempFile(int dirFd, TempFile* temp);
// Only the unnamed kind; OS_NOT_SUPPORTED where the file system has none.
int osCreateUnnamedTempFile(int dirFd, TempFile* temp);
// The hidden temporary name that osCreateTempFile falls back to, made with mode under the
// umask; for tests of that path.
int osCreateNamedTempFile(int dirFd, TempFile* temp, unsigned mode);
// The temporary file that is to replace the file name in dirFd: made as by osCreateTempFile,
// and given that file's owner, group and permission bits (osTakeOverFile) before anything is
// written to it. A named one is open to its owner alone from the moment it exists, since others
// could open it by its name before it takes over.
int osCreateReplacingTempFile(int dirFd, const char* name, TempFile* temp);
// Gives the temporary file the owner, group and permission bits of the file name in its
// directory that it is to replace, as far as the process may: root gives it the old owner,
// others give it the old group where they belong to it. Set-id bits are not taken, and the file
// is never more open than the old one: while its group is not the old one its group may do no
// more than anyone may. A name that is no plain file any more gives nothing to take. OS_OK, or
// the error that kept the permission bits from being set.
int osTakeOverFile(const TempFile* temp, const char* name);
// Gives the complete file its name. Without replace an existing name is never overwritten
// (OS_FILE_EXISTS). The file stays open; close it with osClose(temp->fd). After a failed
// commit the temporary file is still there for osDiscardTempFile.
int osCommitTempFile(TempFile* temp, const char* name, bool replace);
// Closes and removes a temporary file that is not to be kept; after a commit it only closes.
void osDiscardTempFile(TempFile* temp);
// A file that is written across transfers (a partial file): name below dirFd, opened for
// reading and writing without following a link, and held as a temporary file is while open,
// so that no other receiver takes it meanwhile. As a temporary file of that name, a commit
// gives it another and a discard removes it. OS_FILE_NOT_FOUND when there is none,
// OS_ACCESS_DENIED when it is no plain file, another process holds it, another user owns it or
// it has another name too.
int osOpenHeldFileAt(int dirFd, const char* name, TempFile* file);
// An extended attribute of an open file; OS_NOT_SUPPORTED where the file system has none.
int osReadAttribute(int fd, const char* attribute, void* bytes, size_t cap, size_t* length);
int osWriteAttribute(int fd, const char* attribute, const void* bytes, size_t length);
// Removes from the directory (below parentFd, or a path with OS_PATH_AS_GIVEN) the hidden temporary
// files that receivers killed before their end left there: names of the exact form these
// routines give, regular files, whose process is gone and which no process holds locked.
// True when a name that begins as theirs (".skiflink-") stays there, or the directory could not
// be listed: it may hold what an earlier transfer kept.
bool osRemoveDeadTempFiles(int parentFd, const char* directory);
