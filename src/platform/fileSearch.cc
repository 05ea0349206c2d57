// Directory search: the old system's patterns and attribute masks over Linux directories.
#include "platform/fileSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dosAttrib.h"
#include "platform/fileInfo.h"
#include "platform/osError.h"

static char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The first len characters of p against the whole name: "*" any run, "?" one character.
static bool wildMatch(const char* p, size_t len, const char* name) {
    size_t pi = 0;
    size_t ni = 0;
    size_t star = len;  // position of the last "*" seen, len for none
    size_t resume = 0;  // where the name goes on when that "*" takes one more character
    while (name[ni] != 0) {
        if (pi < len && p[pi] == '*') {
            star = pi++;
            resume = ni;
        } else if (pi < len && (p[pi] == '?' || lowerAscii(p[pi]) == lowerAscii(name[ni]))) {
            ++pi;
            ++ni;
        } else if (star < len) {
            pi = star + 1;
            ni = ++resume;
        } else {
            return false;
        }
    }
    while (pi < len && p[pi] == '*') ++pi;
    return pi == len;
}

bool matchPattern(const char* pattern, const char* name) {
    size_t len = strlen(pattern);
    if (len > 0 && pattern[len - 1] == '.')
        return strchr(name, '.') == nullptr && wildMatch(pattern, len - 1, name);
    if (wildMatch(pattern, len, name)) return true;
    // A trailing ".*" may also match nothing, so "*.*" finds README as well.
    return len >= 2 && pattern[len - 2] == '.' && pattern[len - 1] == '*' &&
           wildMatch(pattern, len - 2, name);
}

// A pattern without wildcards names one entry; "." and ".." too, although they end in ".".
static bool isLiteral(const char* p) {
    if (strpbrk(p, "*?") != nullptr) return false;
    size_t len = strlen(p);
    return len == 0 || p[len - 1] != '.' || strcmp(p, ".") == 0 || strcmp(p, "..") == 0;
}

static const char* searchedDirectory(const FindHandle* h) {
    return h->directory[0] != 0 ? h->directory : ".";
}

// The answer for a name that is not there: the directory is missing (3), or only the name (2).
static int missingNameResult(const FindHandle* h) {
    struct stat st;
    bool there = stat(searchedDirectory(h), &st) == 0 && S_ISDIR(st.st_mode);
    return there ? OS_FILE_NOT_FOUND : OS_PATH_NOT_FOUND;
}

// What lstat or stat found, as the search reports it.
static uint8_t typeOf(mode_t mode) {
    if (S_ISREG(mode)) return FOUND_FILE;
    if (S_ISDIR(mode)) return FOUND_DIRECTORY;
    if (S_ISLNK(mode)) return FOUND_LINK;
    if (S_ISFIFO(mode)) return FOUND_FIFO;
    return S_ISSOCK(mode) ? FOUND_SOCKET : FOUND_DEVICE;
}

// Fills entry when name is an entry that the mask lets through; otherwise OS_FILE_NOT_FOUND, or
// OS_ACCESS_DENIED when it cannot be looked at. Without FIND_ENTRIES a FIFO, socket or device
// is never reported: a caller that reads what it finds would block on it or read it for ever.
static int reportable(const FindHandle* h, const char* name, FindEntry* entry) {
    entry->fd = -1;
    char path[FIND_PATH_SIZE + FIND_NAME_SIZE];
    snprintf(path, sizeof path, "%s%s", h->directory, name);
    // An entry of the listing is looked at from the directory open for it: walking its whole
    // path again for every entry cost a sender more than the rest of the look.
    int listed = h->dir != nullptr ? dirfd(static_cast<DIR*>(h->dir)) : -1;
    auto statusOf = [&](bool follow, struct stat* st) {
        if (listed >= 0) return fstatat(listed, name, st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
        return follow ? stat(path, st) : lstat(path, st);
    };
    struct stat st;
    if (statusOf(false, &st) != 0) return errno == EACCES ? OS_ACCESS_DENIED : OS_FILE_NOT_FOUND;
    bool isLink = S_ISLNK(st.st_mode);
    bool asTheyStand = (h->mask & FIND_ENTRIES) != 0;
    if (isLink && !asTheyStand && statusOf(true, &st) != 0)
        return errno == EACCES ? OS_ACCESS_DENIED : OS_FILE_NOT_FOUND;
    if (!asTheyStand && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return OS_FILE_NOT_FOUND;
    if ((h->mask & FIND_DIRECTORIES_ONLY) && !S_ISDIR(st.st_mode)) return OS_FILE_NOT_FOUND;
    char value[128];
    ssize_t len = S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)
                      ? getxattr(path, DOSATTRIB_NAME, value, sizeof value)
                      : lgetxattr(path, DOSATTRIB_NAME, value, sizeof value);
    uint16_t word = attributeWord(st.st_mode, name, value, len);
    if ((word & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY) & ~h->mask) != 0)
        return OS_FILE_NOT_FOUND;
    entry->attributes = word;
    entry->isLink = isLink;
    entry->type = typeOf(st.st_mode);
    snprintf(entry->name, sizeof entry->name, "%s", name);
    return OS_OK;
}

// The plain file name of the listing, opened (FIND_OPENED): OS_OK, OS_FILE_NOT_FOUND when the
// mask passes it over, or OS_NOT_OPENED when it is to be looked at by name instead.
constexpr int OS_NOT_OPENED = -1;
static int openedEntry(const FindHandle* h, const char* name, FindEntry* entry) {
    // The name alone makes it hidden: passed over without being opened.
    if (name[0] == '.' && !(h->mask & ATTR_HIDDEN)) return OS_FILE_NOT_FOUND;
    int fd = -1;
    int listed = dirfd(static_cast<DIR*>(h->dir));
    int rc = osOpenReadAtWithStatus(listed, name, &fd, &entry->status);
    if (rc == OS_STATUS_UNKNOWN) close(fd);
    if (rc != OS_OK) return OS_NOT_OPENED;
    if ((entry->status.attributes & (ATTR_HIDDEN | ATTR_SYSTEM) & ~h->mask) != 0) {
        close(fd);
        return OS_FILE_NOT_FOUND;
    }
    entry->attributes = entry->status.attributes;
    entry->isLink = false;
    entry->type = FOUND_FILE;
    snprintf(entry->name, sizeof entry->name, "%s", name);
    entry->fd = fd;
    return OS_OK;
}

// An entry of the listing that the mask lets through: OS_OK, or OS_FILE_NOT_FOUND.
static int listedEntry(const FindHandle* h, const struct dirent* e, FindEntry* entry) {
    if ((h->mask & FIND_OPENED) && e->d_type == DT_REG) {
        int rc = openedEntry(h, e->d_name, entry);
        if (rc != OS_NOT_OPENED) return rc;
    }
    return reportable(h, e->d_name, entry);
}

int osFindFirst(const char* spec, uint16_t mask, FindHandle* handle, FindEntry* entry) {
    *handle = FindHandle{};
    handle->mask = mask;
    const char* slash = strrchr(spec, '/');
    const char* pattern = slash ? slash + 1 : spec;
    size_t dirLen = size_t(pattern - spec);
    if (dirLen >= sizeof handle->directory) return OS_NAME_TOO_LONG;
    if (strlen(pattern) >= sizeof handle->pattern) return OS_FILE_NOT_FOUND;  // no name is longer
    memcpy(handle->directory, spec, dirLen);
    handle->directory[dirLen] = 0;
    memcpy(handle->pattern, pattern, strlen(pattern) + 1);

    if (pattern[0] == 0) {
        // The directory itself is no entry of it: the old system answered a root this way.
        int rc = missingNameResult(handle);
        return rc == OS_FILE_NOT_FOUND ? OS_NO_MORE_FILES : rc;
    }
    if (isLiteral(pattern)) {
        handle->literal = true;
        int rc = reportable(handle, pattern, entry);
        return rc == OS_FILE_NOT_FOUND ? missingNameResult(handle) : rc;
    }

    DIR* dir = opendir(searchedDirectory(handle));
    if (dir == nullptr)
        return errno == ENOENT || errno == ENOTDIR ? OS_PATH_NOT_FOUND : osErrorFromErrno(errno);
    handle->dir = dir;
    int rc = osFindNext(handle, entry);
    if (rc != OS_OK) osFindClose(handle);
    return rc;
}

int osFindNext(FindHandle* handle, FindEntry* entry) {
    if (handle->literal) return OS_NO_MORE_FILES;
    DIR* dir = static_cast<DIR*>(handle->dir);
    if (dir == nullptr) return OS_INVALID_HANDLE;
    for (;;) {
        errno = 0;
        struct dirent* e = readdir(dir);
        if (e == nullptr) return errno != 0 ? osErrorFromErrno(errno) : OS_NO_MORE_FILES;
        bool listedOther = e->d_type != DT_DIR && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN;
        if ((handle->mask & FIND_DIRECTORIES_ONLY) && listedOther) continue;
        if (matchPattern(handle->pattern, e->d_name) && listedEntry(handle, e, entry) == OS_OK)
            return OS_OK;
    }
}

void osFindClose(FindHandle* handle) {
    if (handle->dir != nullptr) closedir(static_cast<DIR*>(handle->dir));
    handle->dir = nullptr;
}
