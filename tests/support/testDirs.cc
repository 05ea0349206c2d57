// Temporary directories for tests, removed with everything in them.
#include "support/testDirs.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// Gives a test a directory of its own, under TMPDIR or else /tmp, and small helpers to fill and
// inspect it. mkdtemp makes the name unique; path stays empty when it fails, and the destructor
// then does nothing.
TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/skiftest-XXXXXX";
    char* made = mkdtemp(pattern.data());
    path = made ? made : "";
}

// Each directory gets its new mode before the iterator steps into it, so its contents can be
// listed.
TempDir::~TempDir() {
    if (path.empty()) return;
    std::error_code ec;
    // Read-only files and directories must not keep the tree from going.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        chmod(it->path().c_str(), 0700);
    std::filesystem::remove_all(path, ec);
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened reads as "", like an empty one.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool fileExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void makeDirs(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
}
