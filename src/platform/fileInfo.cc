// Files: open, read, write, close, status, stamps and attribute words.
#include "platform/fileInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dosAttrib.h"
#include "platform/dosTime.h"
#include "platform/osError.h"

// Wraps Linux file calls for regular files and translates their attributes. The opening functions
// hand out a descriptor only after fstat has looked at what was opened, and reading, writing,
// positioning and stamping then go through that descriptor. Attribute words are put together by
// attributeWord from the permission bits, the name and the stored extended attribute, and setting
// them splits them again into permissions and stored value. Results are OsError codes, apart from
// osStoredDosAttributes, which returns the bits themselves.
int osOpenRead(const char* path, int* fd) {
    // Non-blocking, so that a FIFO named by mistake cannot hang the open; it is refused below.
    int f = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (f < 0) return osErrorFromErrno(errno);
    struct stat st;
    // Checking the descriptor instead of the path makes sure that the file tested is the one
    // opened, even if the name is changed in between.
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(f);
        return OS_ACCESS_DENIED;
    }
    *fd = f;
    return OS_OK;
}

int osRead(int fd, void* buffer, uint32_t length, uint32_t* got) {
    *got = 0;
    ssize_t n;
    do n = read(fd, buffer, length);
    while (n < 0 && errno == EINTR);
    // At the end of the file read returns 0, which the caller sees as OS_OK with *got at 0.
    if (n < 0) return errno == EIO ? OS_READ_FAULT : osErrorFromErrno(errno);
    *got = uint32_t(n);
    return OS_OK;
}

int osWrite(int fd, const void* buffer, uint32_t length, uint32_t* written) {
    const char* p = static_cast<const char*>(buffer);
    uint32_t done = 0;
    // One write may take only part of the buffer, so the rest is offered again. If 60 of 100 bytes
    // go out and the next call fails, the result is OS_OK with *written at 60; a failure before
    // the first byte returns the error.
    while (done < length) {
        ssize_t n = write(fd, p + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // What was written stays counted; the caller sees the short write.
            *written = done;
            return done > 0 || n == 0 ? OS_OK : osErrorFromErrno(errno);
        }
        done += uint32_t(n);
    }
    *written = done;
    return OS_OK;
}

int osClose(int fd) {
    // Not repeated after EINTR: Linux has already released the descriptor, and its number may by
    // then belong to another file.
    return close(fd) == 0 ? OS_OK : osErrorFromErrno(errno);
}

// The last component of a path, which decides whether a name is hidden: "/a/.b/" gives ".b".
static void lastComponent(const char* path, char* name, size_t cap) {
    // Trailing slashes are dropped first, but a lone "/" is kept and gives an empty name. A
    // component too long for cap is cut to cap - 1 bytes, which leaves the leading dot intact.
    const char* end = path + strlen(path);
    while (end > path + 1 && end[-1] == '/') --end;
    const char* start = end;
    while (start > path && start[-1] != '/') --start;
    size_t n = size_t(end - start) < cap ? size_t(end - start) : cap - 1;
    memcpy(name, start, n);
    name[n] = 0;
}

// The status of an open file from what fstat found.
static void statusFrom(int fd, const struct stat& st, const char* name, FileStatus* status) {
    char value[128];
    ssize_t len = fgetxattr(fd, DOSATTRIB_NAME, value, sizeof value);
    *status = FileStatus{};
    stampFromTime(st.st_mtime, &status->writeDate, &status->writeTime);
    status->fileSize = uint64_t(st.st_size);
    // st_blocks counts units of 512 bytes whatever the block size of the file system, so a file
    // with holes can show less here than its fileSize.
    status->allocSize = uint64_t(st.st_blocks) * 512;
    char own[256];
    lastComponent(name, own, sizeof own);
    status->attributes = attributeWord(st.st_mode, own, value, len);
    status->modifiedSeconds = int64_t(st.st_mtim.tv_sec);
    status->modifiedNanoseconds = uint32_t(st.st_mtim.tv_nsec);
    status->mode = uint32_t(st.st_mode & 07777);
}

int osQueryFileInfo(int fd, const char* name, FileStatus* status) {
    struct stat st;
    if (fstat(fd, &st) != 0) return osErrorFromErrno(errno);
    statusFrom(fd, st, name, status);
    return OS_OK;
}

// The file just opened as f, looked at: its status, or a refusal.
static int statusOfOpened(int f, const char* name, int* fd, FileStatus* status) {
    // The open ran as the argument of this call, so errno is still its own. On success and on
    // OS_STATUS_UNKNOWN the caller owns *fd and must close it; on other results *fd is not set.
    if (f < 0) return osErrorFromErrno(errno);
    struct stat st;
    if (fstat(f, &st) != 0) {
        *fd = f;
        return OS_STATUS_UNKNOWN;
    }
    if (!S_ISREG(st.st_mode)) {
        close(f);
        return OS_ACCESS_DENIED;
    }
    statusFrom(f, st, name, status);
    *fd = f;
    return OS_OK;
}

int osOpenReadWithStatus(const char* path, const char* name, int* fd, FileStatus* status) {
    return statusOfOpened(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK), name, fd,
                          status);
}

int osOpenReadAtWithStatus(int directoryFd, const char* name, int* fd, FileStatus* status) {
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    return statusOfOpened(openat(directoryFd, name, flags), name, fd, status);
}

int osSetExactFileTime(int fd, int64_t seconds, uint32_t nanoseconds) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), long(nanoseconds)}};
    return futimens(fd, times) == 0 ? OS_OK : osErrorFromErrno(errno);
}

int osSetPermissions(int fd, uint32_t mode, uint32_t current) {
    // Comparing all of current, not just its low nine bits, matters: 04755 differs from a wanted
    // 0755, so fchmod runs and clears the set-user-ID bit.
    if (current != 0 && (mode & 0777) == current) return OS_OK;
    return fchmod(fd, mode_t(mode & 0777)) == 0 ? OS_OK : osErrorFromErrno(errno);
}

int osSkipZeros(int fd, uint32_t length) {
    // Only the position moves. Skipping 4096 bytes in an empty file leaves its size at 0 until
    // something is written behind them or the size is set.
    return lseek(fd, off_t(length), SEEK_CUR) >= 0 ? OS_OK : osErrorFromErrno(errno);
}

int osSeekTo(int fd, uint64_t offset) {
    return lseek(fd, off_t(offset), SEEK_SET) >= 0 ? OS_OK : osErrorFromErrno(errno);
}

int osSetFileSize(int fd, uint64_t size) {
    return ftruncate(fd, off_t(size)) == 0 ? OS_OK : osErrorFromErrno(errno);
}

int osSetFileInfo(int fd, const FileStatus* status) {
    // Must come before the conversion, since timeFromStamp rejects a zero date for its month 0.
    if (status->writeDate == 0 && status->writeTime == 0) return OS_OK;
    time_t t;
    if (!timeFromStamp(status->writeDate, status->writeTime, &t)) return OS_INVALID_PARAMETER;
    // Only the last-write stamp travels; the access time stays as it is.
    struct timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
    return futimens(fd, times) == 0 ? OS_OK : osErrorFromErrno(errno);
}

int osQueryFileMode(const char* path, uint16_t* attributes) {
    struct stat st;
    // stat and getxattr both follow a link, so mode and stored bits are the target's, while the
    // hidden-by-dot rule uses the name in path.
    if (stat(path, &st) != 0) return osErrorFromErrno(errno);
    char value[128];
    ssize_t len = getxattr(path, DOSATTRIB_NAME, value, sizeof value);
    char name[256];
    lastComponent(path, name, sizeof name);
    *attributes = attributeWord(st.st_mode, name, value, len);
    return OS_OK;
}

int osFileSizeOf(const char* path, uint64_t* size) {
    struct stat st;
    if (stat(path, &st) != 0) return osErrorFromErrno(errno);
    *size = uint64_t(st.st_size);
    return OS_OK;
}

int osSetFileModeFd(int fd, uint16_t attributes) {
    struct stat st;
    if (fstat(fd, &st) != 0) return osErrorFromErrno(errno);
    mode_t mode = st.st_mode & 07777;
    // Read-only takes write permission from everyone, but clearing it gives it back to the owner
    // alone: 0664 becomes 0444, and then 0644.
    mode_t wanted =
        attributes & ATTR_READONLY ? mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
    if (wanted != mode && fchmod(fd, wanted) != 0) return osErrorFromErrno(errno);
    return osStoreDosAttributes(fd, attributes);
}

uint16_t osStoredDosAttributes(int fd) {
    uint8_t value[128];
    ssize_t len = fgetxattr(fd, DOSATTRIB_NAME, value, sizeof value);
    uint16_t attributes = 0;
    // The sign is tested before the cast, because a failed call's -1 would turn into a huge
    // length.
    if (len <= 0 || !decodeDosAttrib(value, size_t(len), &attributes)) return 0;
    return attributes & STORED_ATTRIBUTES;
}

int osStoreDosAttributes(int fd, uint16_t attributes) {
    // Archive alone is stored too: Samba takes no stored value for "no archive bit".
    uint16_t stored = attributes & STORED_ATTRIBUTES;
    char value[DOSATTRIB_TEXT_SIZE];
    size_t len = encodeDosAttrib(stored, value, sizeof value);
    // Flags of 0 create the attribute or replace an existing one. ENOTSUP counts as success, so a
    // file system without such attributes does not make the caller fail.
    if (fsetxattr(fd, DOSATTRIB_NAME, value, len, 0) != 0 && errno != ENOTSUP)
        return osErrorFromErrno(errno);
    return OS_OK;
}
