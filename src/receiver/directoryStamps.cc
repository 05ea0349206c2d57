// Directory stamps and modes at the end of a transfer.
#include "receiver/directoryStamps.h"

#include "platform/fileInfo.h"
#include "platform/osError.h"
#include "platform/targetFiles.h"
#include "platform/worker.h"
#include "receiver/targetPrep.h"

void applyDirectoryStamps(const char* targetDirectory, DirectoryStamps* stamps, long* failed) {
    if (stamps->directories.empty()) return;
    // A file still getting its name on the worker would change its directory's stamp after.
    osAwaitWorker();
    // Walked to as they were made: name by name, never through a link, never made anew.
    TargetOptions walk = {};
    walk.hiddenFiles = true;
    walk.systemFiles = true;
    // The deepest first: a parent made unreadable would keep the walk out of its children.
    for (auto d = stamps->directories.rbegin(); d != stamps->directories.rend(); ++d) {
        int targetFd = -1;
        int fd = -1;
        if (osOpenDirectory(targetDirectory, &targetFd) != OS_OK ||
            openSubdirectories(targetFd, d->path.c_str(), walk, &fd) != 0) {
            *failed += 1;
            continue;
        }
        bool set = osSetExactFileTime(fd, d->seconds, d->nanoseconds) == OS_OK;
        if (d->made) set = osSetPermissions(fd, d->mode, 0) == OS_OK && set;
        if (!set) *failed += 1;
        osCloseDirectory(fd);
    }
    stamps->directories.clear();
}
