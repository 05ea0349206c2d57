// Maps errno values to the platform layer's error numbers.
#include "platform/osError.h"

#include <cerrno>

int osErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return OS_OK;
        case ENOENT:
            return OS_FILE_NOT_FOUND;
        case ENOTDIR:
            return OS_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE:
            return OS_TOO_MANY_OPEN_FILES;
        case EBADF:
            return OS_INVALID_HANDLE;
        case ENOMEM:
            return OS_NOT_ENOUGH_MEMORY;
        case EEXIST:
        case ENOTEMPTY:
            return OS_FILE_EXISTS;
        case EINVAL:
        case EOVERFLOW:
            return OS_INVALID_PARAMETER;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return OS_DISK_FULL;
        case ENAMETOOLONG:
            return OS_NAME_TOO_LONG;
        case ELOOP:
            return OS_LINK_REFUSED;
        case ENOTSUP:
        case ENOSYS:
            return OS_NOT_SUPPORTED;
        case EIO:
            return OS_WRITE_FAULT;
        default:
            // EACCES, EPERM, EROFS, EISDIR, EBUSY and the rest: the old system said "access
            // denied" to every request it would not carry out.
            return OS_ACCESS_DENIED;
    }
}

int osErrorFromMkdir(int err) {
    if (err == EEXIST) return OS_ACCESS_DENIED;
    return err == ENOENT ? OS_PATH_NOT_FOUND : osErrorFromErrno(err);
}
