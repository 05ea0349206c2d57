// Directories and the process: current and program directory, directory creation, free space.
#pragma once

#include <cstddef>
#include <cstdint>

// The absolute current directory; OS_NAME_TOO_LONG when it does not fit cap bytes.
int osCurrentDirectory(char* buffer, size_t cap);
// The full path of the running program's file (/proc/self/exe).
int osProgramPath(char* buffer, size_t cap);
// OS_OK when made, OS_ACCESS_DENIED when the name exists (as the old system answered).
int osMakeDir(const char* path);
// Bytes available to this user on the file system that holds path.
int osFreeSpace(const char* path, uint64_t* bytes);
