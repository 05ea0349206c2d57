// Test support: a tree as Linux holds it, with the names, sizes, stamps and modes that the plain
// header fields cannot carry.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct TreeFile {
    std::string path;  // below the tree's root, "/" between names
    std::string content;
    int64_t seconds;  // last-write time, UTC
    long nanoseconds;
    mode_t mode;
    uint64_t sparseSize = 0;  // not 0: a sparse file of this size; content at its start and end
};

// The longest names Linux allows, UTF-8 and bytes that are not, blanks, characters old systems
// forbid, names that differ only in case, a path far deeper than 254 characters, stamps with
// nanoseconds before 1980, in 1970's first second and after 2107, executable and private files;
// and, when withLargeFile, a sparse file above 4 GiB.
std::vector<TreeFile> hardTree(bool withLargeFile);
// Makes the files below root (directories as needed).
void makeTree(const std::string& root, const std::vector<TreeFile>& files);
// Empty when the file below root is the same as f (bytes, stamp to the nanosecond, permission
// bits; a sparse one byte for byte with the one below sourceRoot); otherwise what differs.
std::string compareTreeFile(const std::string& sourceRoot, const std::string& root,
                            const TreeFile& f);
