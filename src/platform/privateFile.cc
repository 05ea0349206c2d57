// Reading a file only its owner may see.
#include "platform/privateFile.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

int checkedStatus(const struct stat& st, size_t cap) {
    if (!S_ISREG(st.st_mode)) return PRIVATE_FILE_NOT_PLAIN;
    if (st.st_uid != geteuid()) return PRIVATE_FILE_FOREIGN_OWNER;
    if ((st.st_mode & 077) != 0) return PRIVATE_FILE_OPEN_TO_OTHERS;
    if (st.st_size < 0 || size_t(st.st_size) > cap) return PRIVATE_FILE_TOO_LARGE;
    return PRIVATE_FILE_OK;
}

// Up to cap bytes; one byte more than cap (the file grew since it was looked at) is too large.
int readAll(int fd, char* buffer, size_t cap, size_t* length) {
    size_t done = 0;
    for (;;) {
        char probe;
        char* into = done < cap ? buffer + done : &probe;
        size_t want = done < cap ? cap - done : 1;
        ssize_t n = read(fd, into, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return PRIVATE_FILE_READ_FAILED;
        if (n == 0) break;
        if (done >= cap) return PRIVATE_FILE_TOO_LARGE;
        done += size_t(n);
    }
    *length = done;
    return PRIVATE_FILE_OK;
}

}  // namespace

int osReadPrivateFile(const char* path, char* buffer, size_t cap, size_t* length) {
    *length = 0;
    // Non-blocking, so that a FIFO named by mistake cannot hang the open; it is refused below.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return PRIVATE_FILE_MISSING;
    struct stat st;
    int rc = fstat(fd, &st) != 0 ? PRIVATE_FILE_READ_FAILED : checkedStatus(st, cap);
    if (rc == PRIVATE_FILE_OK) rc = readAll(fd, buffer, cap, length);
    close(fd);
    if (rc != PRIVATE_FILE_OK) {
        sodium_memzero(buffer, cap);
        *length = 0;
    }
    return rc;
}
