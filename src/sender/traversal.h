// Finds the files of one send specification, depth first through subdirectories.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/fileSearch.h"  // FindType

// Called with the walk's context, the full path of each file found and its entry; the path
// lives in a buffer of the traversal that the next file overwrites. With Walk::openFiles the
// entry may hold the file open (fd): the callback may take the descriptor over, else the walk
// closes it. Its result is ignored.
using FileCallback = int (*)(void* context, const char* path, FindEntry* entry);
// Called with the full path and FindType of each entry that is neither a file nor a directory
// searched for files: a link, FIFO, socket or device found by the patterns, and (with
// subdirectories, before their files) each subdirectory whose name a pattern matches, its path
// without a trailing "/". Its result is ignored.
using EntryCallback = int (*)(void* context, const char* path, uint8_t type);
// Called with the error number of a failed search, or 0 when memory ran out; the walk then
// stops and says so to its caller, who ends the run.
using FatalCallback = void (*)(void* context, uint16_t code);

// What one walk calls and which entries it takes.
struct Walk {
    FileCallback fileCallback;
    FatalCallback fatalCallback;
    void* context;
    int searchSubdirs;
    int systemFiles;
    int hiddenFiles;
    EntryCallback entryCallback = nullptr;  // none: such entries are passed over
    // When given, found[i] counts the files that the i-th of the ","-separated patterns found,
    // in every directory searched (pieces past foundCount are not counted).
    uint32_t* found = nullptr;
    size_t foundCount = 0;
    // When given and true, the walk ends early, as if nothing more were found.
    bool (*enough)(void* context) = nullptr;
    // Files are found open (FIND_OPENED), for a caller that reads them.
    bool openFiles = false;
};

enum WalkResult { WALK_DONE = 0, WALK_FATAL = 1 };

// directoryPrefix ends in "/"; patterns holds one or more patterns separated by ",". Returns
// WALK_FATAL once the fatal callback has been called, with everything released.
int traverseTree(const char* directoryPrefix, const char* patterns, const Walk& walk);

// WALK_DONE for "nothing found" (2 and 18 after a first search, 18 after a next search); every
// other code goes to the fatal callback and gives WALK_FATAL.
int filterFindFirstError(int code, const Walk& walk);
int filterFindNextError(int code, const Walk& walk);
