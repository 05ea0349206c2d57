// Receiver-side files and directories, opened relative to a directory and never through a link.
#include "platform/targetFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/osError.h"

static_assert(OS_PATH_AS_GIVEN == AT_FDCWD);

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

int osIdentityOf(int fd, EntryIdentity* identity) {
    struct stat st;
    if (fstat(fd, &st) != 0) return osErrorFromErrno(errno);
    *identity = EntryIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return OS_OK;
}

int osIdentityAt(int dirFd, const char* name, EntryIdentity* identity) {
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return osErrorFromErrno(errno);
    *identity = EntryIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return OS_OK;
}

bool osChainIs(int topFd, const char* below, const EntryIdentity& identity) {
    struct stat st;
    // One name below: its own status, a link's never being a directory's, answers in one call
    // what the open, its status and the close would.
    bool dots = strcmp(below, ".") == 0 || strcmp(below, "..") == 0;
    if (below[0] != '\0' && !dots && strchr(below, '/') == nullptr)
        return fstatat(topFd, below, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
               uint64_t(st.st_dev) == identity.device && uint64_t(st.st_ino) == identity.inode;
    int fd = topFd;
    if (below[0] != '\0') {
        // In one call, where opening it name by name would cost one call for each.
        open_how how = {};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
        fd = int(syscall(SYS_openat2, topFd, below, &how, sizeof how));
    }
    bool same = fd >= 0 && fstat(fd, &st) == 0 && uint64_t(st.st_dev) == identity.device &&
                uint64_t(st.st_ino) == identity.inode;
    if (fd >= 0 && fd != topFd) close(fd);
    return same;
}

bool osNamesKeptExactly(int fd) {
    // File systems whose names are bytes compared as they stand, but for a directory that folds
    // case, which ext4 and tmpfs allow.
    constexpr long EXT4 = 0xEF53;
    constexpr long TMPFS = 0x01021994;
    constexpr long BTRFS = 0x9123683E;
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return false;
    long type = long(fs.f_type);
    if (type == BTRFS) return true;
    if (type != EXT4 && type != TMPFS) return false;
    int flags = 0;
    return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) == 0;
}

bool osDirectoryWritable(int fd) {
    return faccessat(fd, ".", W_OK, AT_EACCESS) == 0;
}

namespace {

void reasonOf(int err, char* reason, size_t cap) {
    snprintf(reason, cap, "%s", strerror(err));
}

}  // namespace

void osWhyNotWritable(int fd, char* reason, size_t cap) {
    if (faccessat(fd, ".", W_OK, AT_EACCESS) != 0) {
        reasonOf(errno, reason, cap);
        return;
    }
    // Writable by its bits, yet no file could be made: a full or failing file system.
    struct statvfs fs;
    if (fstatvfs(fd, &fs) == 0 && fs.f_favail == 0) {
        reasonOf(ENOSPC, reason, cap);
        return;
    }
    snprintf(reason, cap, "no file could be made there");
}

void osWhyNoDirectory(const char* path, char* reason, size_t cap) {
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        snprintf(reason, cap, "it could not be opened");
        return;
    }
    reasonOf(errno, reason, cap);
}

int osOpenFileAt(int dirFd, const char* name, int* fd) {
    int f = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f < 0) return errno == ELOOP ? OS_LINK_REFUSED : osErrorFromErrno(errno);
    struct stat st;
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(f);
        return OS_ACCESS_DENIED;
    }
    *fd = f;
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

static const char TEMP_PREFIX[] = ".skiflink-";
static const char TEMP_SYMBOLS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
static constexpr size_t TEMP_SUFFIX_LENGTH = 6;

// Gives make() fresh hidden names until one is free: ".skiflink-", the owner's process id, "-"
// and six letters or digits. One left by a killed receiver stays out of listings and searches,
// and the next receiver in that directory knows it for a dead process's.
template <typename Make>
static int underFreshName(char (&name)[256], Make make) {
    for (int tries = 0; tries < 100; ++tries) {
        uint64_t bits = randomBits();
        char suffix[TEMP_SUFFIX_LENGTH + 1];
        for (size_t i = 0; i < TEMP_SUFFIX_LENGTH; ++i, bits /= 36)
            suffix[i] = TEMP_SYMBOLS[bits % 36];
        suffix[TEMP_SUFFIX_LENGTH] = 0;
        snprintf(name, sizeof name, "%s%ld-%s", TEMP_PREFIX, long(getpid()), suffix);
        if (make(name)) return OS_OK;
        if (errno != EEXIST) break;
    }
    int rc = errno == EEXIST ? OS_FILE_EXISTS : osErrorFromErrno(errno);
    name[0] = 0;
    return rc;
}

// A temporary file is locked for as long as its maker has it open, so that no receiver takes it
// for a dead one's while it is in use, also one whose process ids are not ours to see (another
// pid namespace). Where the file system has no locks, the process id alone tells.
static void holdTempFile(int fd) {
    flock(fd, LOCK_EX | LOCK_NB);
}

int osCreateNamedTempFile(int dirFd, TempFile* temp, unsigned mode) {
    *temp = TempFile{-1, dirFd, false, {}};
    int rc = underFreshName(temp->name, [&](const char* name) {
        temp->fd = openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        return temp->fd >= 0;
    });
    if (rc == OS_OK) holdTempFile(temp->fd);
    return rc;
}

// The process's file mode creation mask, read once without changing it (umask() would, for a
// moment, for every thread); 0777 when it cannot be read, so that no mode counts as known.
static mode_t creationMask() {
    static const mode_t mask = [] {
        FILE* status = fopen("/proc/self/status", "re");
        unsigned value = 0777;
        char line[128];
        while (status && fgets(line, sizeof line, status))
            if (sscanf(line, "Umask: %o", &value) == 1) break;
        if (status) fclose(status);
        return mode_t(value);
    }();
    return mask;
}

int osCreateUnnamedTempFile(int dirFd, TempFile* temp) {
    *temp = TempFile{-1, dirFd, true, {}};
    temp->fd = openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (temp->fd >= 0) {
        mode_t mask = creationMask();
        temp->mode = mask == 0777 ? 0 : unsigned(0666 & ~mask);
        return OS_OK;
    }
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
        // is a named temporary one, held locked before it has that name.
        holdTempFile(temp->fd);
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

int osOpenHeldFileAt(int dirFd, const char* name, TempFile* file) {
    *file = TempFile{-1, dirFd, false, {}};
    int fd = openat(dirFd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? OS_ACCESS_DENIED : osErrorFromErrno(errno);
    struct stat st;
    // Where the file system has no locks, the name alone tells.
    bool heldElsewhere = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    // Only what this user made, and under no other name: what another could have planted or
    // could change later is never taken up.
    if (heldElsewhere || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        st.st_nlink != 1) {
        close(fd);
        return OS_ACCESS_DENIED;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file->fd = fd;
    snprintf(file->name, sizeof file->name, "%s", name);
    return OS_OK;
}

int osReadAttribute(int fd, const char* attribute, void* bytes, size_t cap, size_t* length) {
    ssize_t n = fgetxattr(fd, attribute, bytes, cap);
    if (n < 0) return errno == ENOTSUP ? OS_NOT_SUPPORTED : osErrorFromErrno(errno);
    *length = size_t(n);
    return OS_OK;
}

int osWriteAttribute(int fd, const char* attribute, const void* bytes, size_t length) {
    if (fsetxattr(fd, attribute, bytes, length, 0) == 0) return OS_OK;
    return errno == ENOTSUP ? OS_NOT_SUPPORTED : osErrorFromErrno(errno);
}

// The process id in a name of the exact form that underFreshName gives, or 0.
static pid_t tempNameOwner(const char* name) {
    size_t prefix = sizeof TEMP_PREFIX - 1;
    if (strncmp(name, TEMP_PREFIX, prefix) != 0) return 0;
    const char* p = name + prefix;
    if (*p < '1' || *p > '9') return 0;
    long long pid = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        pid = pid * 10 + (*p - '0');
        if (pid > INT32_MAX) return 0;
    }
    if (*p++ != '-' || strlen(p) != TEMP_SUFFIX_LENGTH) return 0;
    for (; *p; ++p)
        if (strchr(TEMP_SYMBOLS, *p) == nullptr) return 0;
    return pid_t(pid);
}

static bool processMayLive(pid_t pid) {
    return pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH;
}

// Removes name below dirFd if it is a regular file that nobody holds; the name must still be
// the file that was looked at.
static void removeIfUnheld(int dirFd, const char* name) {
    int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat held, now;
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
        now.st_ino == held.st_ino)
        unlinkat(dirFd, name, 0);
    close(fd);
}

bool osRemoveDeadTempFiles(int parentFd, const char* directory) {
    int fd = openat(parentFd, directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) {
        close(fd);
        return true;
    }
    bool oursStay = false;
    while (const dirent* e = readdir(listing)) {
        if (strncmp(e->d_name, TEMP_PREFIX, sizeof TEMP_PREFIX - 1) != 0) continue;
        pid_t owner = tempNameOwner(e->d_name);
        bool regular = e->d_type == DT_REG || e->d_type == DT_UNKNOWN;
        if (regular && owner != 0 && !processMayLive(owner))
            removeIfUnheld(fd, e->d_name);
        else
            oursStay = true;
    }
    closedir(listing);
    return oursStay;
}
