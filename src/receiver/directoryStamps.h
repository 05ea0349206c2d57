// Directories' stamps and modes, given when the transfer ends: a directory's stamp changes
// whenever a name is made in it, and a mode without write permission would keep its files out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DirectoryStamp {
    std::string path;  // below the target directory, "/" between names
    int64_t seconds;
    uint32_t nanoseconds;
    uint32_t mode;
    bool made;  // by this receiver: only then does it take the sender's mode
};

// The directories of one transfer, in the order their entries came (a parent before its
// subdirectories).
struct DirectoryStamps {
    std::vector<DirectoryStamp> directories;
};

// Gives each directory its stamp (and, when made here, the mode without set-id and sticky
// bits), the deepest first, walking to it again name by name without following a link; then
// forgets them. Failures are counted in *failed, said nothing of.
void applyDirectoryStamps(const char* targetDirectory, DirectoryStamps* stamps, long* failed);
