// Finds the files of one send specification, depth first through subdirectories.
#pragma once

#include <cstdint>

// Called with the full path of each file found; the path lives in a buffer of the traversal
// that the next file overwrites. Its result is ignored.
using FileCallback = int (*)(const char* path);
// Called with the error number of a failed search, or 0 when memory ran out; never returns.
using FatalCallback = void (*)(uint16_t code);

// directoryPrefix ends in "/"; patterns holds one or more patterns separated by ",".
void traverseTree(const char* directoryPrefix, const char* patterns, FileCallback fileCallback,
                  FatalCallback fatalCallback, int searchSubdirs, int systemFiles, int hiddenFiles);

// Return for "nothing found" (2 and 18 after a first search, 18 after a next search); every
// other code goes to the fatal callback.
void filterFindFirstError(int code, FatalCallback fatalCallback);
void filterFindNextError(int code, FatalCallback fatalCallback);
