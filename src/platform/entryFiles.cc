// Links and directories as entries: lstat, readlink, symlinkat, utimensat without following.
#include "platform/entryFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dosAttrib.h"
#include "platform/dosTime.h"
#include "platform/osError.h"

// Works on directory entries by name rather than by open descriptor. The status, link-text,
// link-making and stamp functions act on a final symbolic link itself, while the emptiness test
// opens its directory through one. Failed system calls are turned into an OsError from errno
// straight away, before another call can overwrite it. Making a link tries the plain creation
// first and turns to a temporary name and a rename only when the name is taken and may be
// replaced.
int osEntryStatus(const char* path, const char* name, FileStatus* status) {
    struct stat st;
    if (lstat(path, &st) != 0) return osErrorFromErrno(errno);
    // A stored value longer than 128 bytes makes the call fail, so len is negative and
    // attributeWord treats it as nothing stored.
    char value[128];
    ssize_t len = lgetxattr(path, DOSATTRIB_NAME, value, sizeof value);
    *status = FileStatus{};
    stampFromTime(st.st_mtime, &status->writeDate, &status->writeTime);
    status->attributes = attributeWord(st.st_mode, name, value, len);
    status->modifiedSeconds = int64_t(st.st_mtim.tv_sec);
    status->modifiedNanoseconds = uint32_t(st.st_mtim.tv_nsec);
    status->mode = uint32_t(st.st_mode & 07777);
    return OS_OK;
}

int osReadLinkText(const char* path, char* text, size_t cap, size_t* length) {
    ssize_t n = readlink(path, text, cap);
    if (n < 0) return osErrorFromErrno(errno);
    // readlink cuts a long target without an error and adds no zero, so a full buffer counts as
    // too long: with cap 8, seven bytes fit and eight are refused.
    if (size_t(n) >= cap) return OS_NAME_TOO_LONG;
    text[n] = '\0';
    *length = size_t(n);
    return OS_OK;
}

bool osDirectoryIsEmpty(const char* path) {
    DIR* dir = opendir(path);
    if (dir == nullptr) return false;
    bool empty = true;
    while (struct dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

namespace {

// Replaces name with a new link: made under a name of its own beside it, then renamed over
// it, so that the name is never missing and nothing is written through the old entry.
int replaceWithLink(int dirFd, const char* name, const char* target) {
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return OS_ACCESS_DENIED;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Only a taken temporary name is tried again, with the number one higher; other errors end the
    // loop at once.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char temp[64];
        snprintf(temp, sizeof temp, ".skiflink-link-%ld-%lx", long(getpid()),
                 static_cast<unsigned long>(now.tv_nsec) + attempt);
        if (symlinkat(target, dirFd, temp) != 0) {
            if (errno == EEXIST) continue;
            return osErrorFromErrno(errno);
        }
        if (renameat(dirFd, temp, dirFd, name) == 0) return OS_OK;
        // Kept because unlinkat may change errno while it removes the temporary link.
        int err = errno;
        unlinkat(dirFd, temp, 0);
        return osErrorFromErrno(err);
    }
    return OS_FILE_EXISTS;
}

}  // namespace

int osMakeLinkAt(int dirFd, const char* name, const char* target, bool replace) {
    if (symlinkat(target, dirFd, name) == 0) return OS_OK;
    if (errno != EEXIST) return osErrorFromErrno(errno);
    return replace ? replaceWithLink(dirFd, name, target) : OS_FILE_EXISTS;
}

int osSetLinkTimeAt(int dirFd, const char* name, int64_t seconds, uint32_t nanoseconds) {
    // The first element is the access time, left alone by UTIME_OMIT; the second is the last
    // write.
    struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), long(nanoseconds)}};
    return utimensat(dirFd, name, times, AT_SYMLINK_NOFOLLOW) == 0 ? OS_OK
                                                                   : osErrorFromErrno(errno);
}
