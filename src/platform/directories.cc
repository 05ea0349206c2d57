// The current and the program's directory, directory creation and free space.
#include "platform/directories.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/osError.h"

// Answers path and disk questions through system calls, turning errno into the program's own
// codes; a path that does not fit gives OS_NAME_TOO_LONG and an empty string, or an untouched
// buffer when cap is 0.
int osCurrentDirectory(char* buffer, size_t cap) {
    if (cap == 0) return OS_NAME_TOO_LONG;
    if (getcwd(buffer, cap) != nullptr) return OS_OK;
    buffer[0] = 0;
    return errno == ERANGE ? OS_NAME_TOO_LONG : osErrorFromErrno(errno);
}

int osProgramPath(char* buffer, size_t cap) {
    if (cap == 0) return OS_NAME_TOO_LONG;
    ssize_t n = readlink("/proc/self/exe", buffer, cap);
    // A path of exactly cap bytes also fails, as no room is left for the terminator that readlink
    // does not write.
    if (n < 0 || size_t(n) >= cap) {
        // readlink fills the whole buffer when the path is cut.
        buffer[0] = 0;
        return n < 0 ? osErrorFromErrno(errno) : OS_NAME_TOO_LONG;
    }
    buffer[n] = 0;
    return OS_OK;
}

int osMakeDir(const char* path) {
    if (mkdir(path, 0777) == 0) return OS_OK;
    return osErrorFromMkdir(errno);
}

int osFreeSpace(const char* path, uint64_t* bytes) {
    struct statvfs fs;
    // Counts the blocks open to unprivileged users: 1000 blocks of 4096 bytes give 4096000.
    if (statvfs(path, &fs) != 0) return osErrorFromErrno(errno);
    *bytes = uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
    return OS_OK;
}
