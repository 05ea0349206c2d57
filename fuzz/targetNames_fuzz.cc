// The file name and subdirectory of a header as a peer may send them: a pair that the name
// check lets through never leads outside the target directory once the path is built.
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmdline/settings.h"
#include "receiver/targetPrep.h"

namespace {

// Resolves the path below the target directory name by name, as the file system would with
// no links; false when it climbs above the target directory.
bool resolvesInside(const char* relative) {
    int depth = 0;
    std::string name;
    for (const char* p = relative;; ++p) {
        if (*p == '/' || *p == '\0') {
            if (name == "..") {
                if (depth == 0) return false;
                --depth;
            } else if (!name.empty() && name != ".") {
                ++depth;
            }
            name.clear();
            if (*p == '\0') return true;
        } else {
            name += *p;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The target directory is the user's; its length decides whether the path fits.
    static const char* const DIRECTORIES[] = {"/", "in", "/srv/in/", nullptr};
    std::string longDirectory(200 + data[0] % 56, 'd');
    const char* directory =
        DIRECTORIES[data[0] % 4] ? DIRECTORIES[data[0] % 4] : longDirectory.c_str();
    // The fields as the receiver takes them out of a header: 14 and 255 bytes at most.
    size_t nameLength = data[1] % 15;
    const uint8_t* rest = data + 2;
    size_t left = size - 2;
    if (nameLength > left) nameLength = left;
    char fileName[16] = {};
    memcpy(fileName, rest, strnlen(reinterpret_cast<const char*>(rest), nameLength));
    char subdirectory[PATH_BUFFER_SIZE] = {};
    size_t subLength = left - nameLength < 255 ? left - nameLength : 255;
    memcpy(subdirectory, rest + nameLength,
           strnlen(reinterpret_cast<const char*>(rest + nameLength), subLength));

    char path[PATH_BUFFER_SIZE];
    bool built = buildTargetPath(directory, subdirectory, fileName, path);
    if (!namesStayInside(fileName, subdirectory) || !built) return 0;
    size_t base = strlen(directory);
    if (strlen(path) >= PATH_BUFFER_SIZE || strncmp(path, directory, base) != 0) abort();
    // The file itself is one name in the innermost directory ("." and "" name that directory,
    // which the open then refuses).
    if (!resolvesInside(path + base) || strchr(fileName, '/') != nullptr) abort();
    return 0;
}
