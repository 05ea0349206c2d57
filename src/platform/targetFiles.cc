// Receiver-side files and directories, opened relative to a directory and never through a link.
#include "platform/targetFiles.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "platform/osError.h"

static bool isLinkAt(int dirFd, const char* name) {
    struct stat st;
    return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

int osOpenDirectoryAt(int parentFd, const char* name, int* fd) {
    int d = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (d >= 0) {
        *fd = d;
        return OS_OK;
    }
    int err = errno;
    // Together with O_DIRECTORY, a link gives ENOTDIR rather than ELOOP.
    if (err == ELOOP || (err == ENOTDIR && isLinkAt(parentFd, name))) return OS_LINK_REFUSED;
    if (err == ENOENT || err == ENOTDIR) return OS_PATH_NOT_FOUND;
    return osErrorFromErrno(err);
}

int osMakeDirAt(int parentFd, const char* name) {
    if (mkdirat(parentFd, name, 0777) == 0) return OS_OK;
    return osErrorFromMkdir(errno);
}

int osOpenDirectory(const char* path, int* fd) {
    int d = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0)
        return errno == ENOENT || errno == ENOTDIR ? OS_PATH_NOT_FOUND : osErrorFromErrno(errno);
    *fd = d;
    return OS_OK;
}

int osEntryKindAt(int dirFd, const char* name, EntryKind* kind, bool* readable, bool* writable) {
    *kind = ENTRY_MISSING;
    *readable = false;
    *writable = false;
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? OS_OK : osErrorFromErrno(errno);
    if (S_ISLNK(st.st_mode)) {
        *kind = ENTRY_LINK;
    } else if (S_ISDIR(st.st_mode)) {
        *kind = ENTRY_DIRECTORY;
    } else if (S_ISREG(st.st_mode)) {
        *kind = ENTRY_FILE;
        *readable = faccessat(dirFd, name, R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
        *writable = (st.st_mode & S_IWUSR) != 0;
    } else {
        *kind = ENTRY_OTHER;
    }
    return OS_OK;
}

bool osIsEntryOf(const char* path, int fd) {
    struct stat named;
    struct stat open;
    return stat(path, &named) == 0 && fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

bool osDirectoryWritable(int fd) {
    return faccessat(fd, ".", W_OK, AT_EACCESS) == 0;
}

int osDuplicateDirectory(int fd, int* copy) {
    int d = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (d < 0) return osErrorFromErrno(errno);
    *copy = d;
    return OS_OK;
}

int osCloseDirectory(int fd) {
    return close(fd) == 0 ? OS_OK : osErrorFromErrno(errno);
}

static uint64_t randomBits() {
    uint64_t bits;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == ssize_t(sizeof bits)) return bits;
    // Too early in boot for the kernel's generator: the clock and a counter do, as a name that
    // is taken only costs another try.
    static uint64_t counter = 0;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec) << 30 ^ ++counter * 0x9E3779B97F4A7C15u;
}

// Gives make() fresh hidden names until one is free. A name ".skiflink-" and six letters or
// digits; a stray one left by a killed receiver stays out of listings and searches.
template <typename Make>
static int underFreshName(char (&name)[256], Make make) {
    static const char symbols[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int tries = 0; tries < 100; ++tries) {
        uint64_t bits = randomBits();
        char suffix[7];
        for (int i = 0; i < 6; ++i, bits /= 36) suffix[i] = symbols[bits % 36];
        suffix[6] = 0;
        snprintf(name, sizeof name, ".skiflink-%s", suffix);
        if (make(name)) return OS_OK;
        if (errno != EEXIST) break;
    }
    int rc = errno == EEXIST ? OS_FILE_EXISTS : osErrorFromErrno(errno);
    name[0] = 0;
    return rc;
}

int osCreateNamedTempFile(int dirFd, TempFile* temp, unsigned mode) {
    *temp = TempFile{-1, dirFd, false, {}};
    return underFreshName(temp->name, [&](const char* name) {
        temp->fd = openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        return temp->fd >= 0;
    });
}

int osCreateUnnamedTempFile(int dirFd, TempFile* temp) {
    *temp = TempFile{-1, dirFd, true, {}};
    temp->fd = openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (temp->fd >= 0) return OS_OK;
    // Kernels before O_TMPFILE see O_DIRECTORY in it and answer EISDIR.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return OS_NOT_SUPPORTED;
    return osErrorFromErrno(errno);
}

int osCreateTempFile(int dirFd, TempFile* temp) {
    int rc = osCreateUnnamedTempFile(dirFd, temp);
    return rc == OS_NOT_SUPPORTED ? osCreateNamedTempFile(dirFd, temp, 0666) : rc;
}

int osCreateReplacingTempFile(int dirFd, const char* name, TempFile* temp) {
    int rc = osCreateUnnamedTempFile(dirFd, temp);
    if (rc == OS_NOT_SUPPORTED) rc = osCreateNamedTempFile(dirFd, temp, S_IRUSR | S_IWUSR);
    if (rc != OS_OK) return rc;
    rc = osTakeOverFile(temp, name);
    if (rc != OS_OK) osDiscardTempFile(temp);
    return rc;
}

int osTakeOverFile(const TempFile* temp, const char* name) {
    struct stat old;
    if (fstatat(temp->dirFd, name, &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode))
        return OS_OK;
    mode_t bits = old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
    // The owner's bits alone at first: the group's wait until the group is the old one.
    if (fchmod(temp->fd, bits & S_IRWXU) != 0) return osErrorFromErrno(errno);
    if (fchown(temp->fd, old.st_uid, old.st_gid) != 0) {
        int ignored = fchown(temp->fd, uid_t(-1), old.st_gid);
        (void)ignored;
    }
    struct stat now;
    if (fstat(temp->fd, &now) != 0) return osErrorFromErrno(errno);
    if (now.st_gid != old.st_gid) {
        mode_t others = bits & S_IRWXO;
        bits = (bits & ~mode_t(S_IRWXG)) | (bits & (others << 3));
    }
    return fchmod(temp->fd, bits) == 0 ? OS_OK : osErrorFromErrno(errno);
}

// Gives the open anonymous file a name. Linking the descriptor itself saves the walk through
// /proc, which costs more than the rest of the link; older kernels allow that only with
// CAP_DAC_READ_SEARCH and answer ENOENT otherwise.
static bool linkOpenFile(int fd, int dirFd, const char* name) {
    if (linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT) return false;
    char self[32];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, self, dirFd, name, AT_SYMLINK_FOLLOW) == 0;
}

int osCommitTempFile(TempFile* temp, const char* name, bool replace) {
    int dirFd = temp->dirFd;
    if (temp->anonymous) {
        if (!replace) {
            // A link never replaces: an existing name stays as it is.
            if (linkOpenFile(temp->fd, dirFd, name)) return OS_OK;
            return errno == EEXIST ? OS_FILE_EXISTS : osErrorFromErrno(errno);
        }
        // Only rename replaces in one step, and it needs a name to move: from here on the file
        // is a named temporary one.
        int rc = underFreshName(temp->name, [&](const char* tempName) {
            return linkOpenFile(temp->fd, dirFd, tempName);
        });
        if (rc != OS_OK) return rc;
        temp->anonymous = false;
    }
    if (replace) {
        if (renameat(dirFd, temp->name, dirFd, name) != 0) return osErrorFromErrno(errno);
    } else if (renameat2(dirFd, temp->name, dirFd, name, RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS)
            return errno == EEXIST ? OS_FILE_EXISTS : osErrorFromErrno(errno);
        // No RENAME_NOREPLACE on this file system: a hard link refuses an existing name too.
        if (linkat(dirFd, temp->name, dirFd, name, 0) != 0)
            return errno == EEXIST ? OS_FILE_EXISTS : osErrorFromErrno(errno);
        unlinkat(dirFd, temp->name, 0);
    }
    temp->name[0] = 0;
    return OS_OK;
}

void osDiscardTempFile(TempFile* temp) {
    if (temp->fd >= 0) close(temp->fd);
    temp->fd = -1;
    if (!temp->anonymous && temp->name[0] != 0) unlinkat(temp->dirFd, temp->name, 0);
    temp->name[0] = 0;
}
