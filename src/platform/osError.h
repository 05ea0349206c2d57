// Error numbers of the platform layer: the old system's numbers, 0 for success.
#pragma once

enum OsError : int {
    OS_OK = 0,
    OS_FILE_NOT_FOUND = 2,
    OS_PATH_NOT_FOUND = 3,
    OS_TOO_MANY_OPEN_FILES = 4,
    OS_ACCESS_DENIED = 5,
    OS_INVALID_HANDLE = 6,
    OS_NOT_ENOUGH_MEMORY = 8,
    OS_NO_MORE_FILES = 18,
    OS_WRITE_FAULT = 29,
    OS_READ_FAULT = 30,
    OS_FILE_EXISTS = 80,
    OS_INVALID_PARAMETER = 87,
    OS_DISK_FULL = 112,
    OS_NAME_TOO_LONG = 206,
    OS_LINK_REFUSED = 1920,  // a symbolic link where none may be followed
    OS_NOT_SUPPORTED = 50,
};

// Maps an errno value to the nearest of the numbers above.
int osErrorFromErrno(int err);
// The old system's answers to making a directory: 5 when the name exists (whatever it is), 3
// when the directory above is missing.
int osErrorFromMkdir(int err);
