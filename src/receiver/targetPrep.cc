// Target preparation: names kept inside the target directory, free space, subdirectories
// walked without following links, the exists test, and the temporary file.
#include "receiver/targetPrep.h"

#include <cstring>

#include "cmdline/settings.h"
#include "driver/statusText.h"
#include "platform/directories.h"
#include "platform/fileInfo.h"
#include "platform/osError.h"
#include "platform/terminal.h"
#include "platform/worker.h"

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool hasDotDotComponent(const char* path) {
    const char* start = path;
    for (const char* p = path;; ++p) {
        if (*p == '\0' || isSeparator(*p)) {
            if (p - start == 2 && start[0] == '.' && start[1] == '.') return true;
            if (*p == '\0') return false;
            start = p + 1;
        }
    }
}

// Walks the chain of subdirectories below the target directory, making missing ones when
// allowed; a link anywhere is refused. On success *fd is the innermost directory.
int openSubdirectories(int targetFd, const char* subdirectory, int* fd) {
    int current = targetFd;
    char component[256];
    const char* p = subdirectory;
    while (*p) {
        size_t n = strcspn(p, "\\/");
        if (n >= sizeof component) {
            osCloseDirectory(current);
            return ST_RECEIVER_OPEN_FAILED;
        }
        memcpy(component, p, n);
        component[n] = '\0';
        p += n;
        if (*p) ++p;

        int next = -1;
        int rc = osOpenDirectoryAt(current, component, &next);
        if (rc == OS_PATH_NOT_FOUND && settings.createSubdirs) {
            int made = osMakeDirAt(current, component);
            if (made == OS_OK || made == OS_ACCESS_DENIED)
                rc = osOpenDirectoryAt(current, component, &next);
        }
        osCloseDirectory(current);
        if (rc == OS_LINK_REFUSED) return ST_RECEIVER_OPEN_FAILED;
        if (rc != OS_OK) return ST_SUBDIR_NOT_CREATED;
        current = next;
    }
    *fd = current;
    return 0;
}

// The directory of the last file stays open for the next one: a tree arrives directory by
// directory, and opening the chain again for every file would walk it every time.
struct OpenDirectory {
    int fd = -1;
    char subdirectory[PATH_BUFFER_SIZE] = {};
};

OpenDirectory lastDirectory;

// Making the temporary file is the costliest step of deciding on a file, so the next one is
// made ahead, on the worker thread, in the directory kept open. Only an unnamed one: a named
// spare would show up in the directory.
TempFile spareTemp = {-1, -1, false, {}};
int spareDirFd = -1;
bool spareUnderWay = false;
uint32_t spareJob = 0;  // the worker's job that makes it

void makeSpareTemp(void*) {
    if (osCreateUnnamedTempFile(spareDirFd, &spareTemp) != OS_OK) spareTemp.fd = -1;
}

void awaitSpareTemp() {
    if (spareUnderWay) osAwaitWorkerJob(spareJob);
    spareUnderWay = false;
}

void discardSpareTemp() {
    awaitSpareTemp();
    if (spareTemp.fd >= 0) osDiscardTempFile(&spareTemp);
}

int openTargetDirectory(const char* subdirectory, int* fd) {
    if (lastDirectory.fd >= 0 && strcmp(lastDirectory.subdirectory, subdirectory) == 0) {
        *fd = lastDirectory.fd;
        return 0;
    }
    closeTargetDirectory();
    int targetFd = -1;
    if (osOpenDirectory(settings.pathArg, &targetFd) != OS_OK) return ST_RECEIVER_OPEN_FAILED;
    if (int status = openSubdirectories(targetFd, subdirectory, fd)) return status;
    osRemoveDeadTempFiles(*fd, ".");  // a killed receiver's, before this one makes its own
    // A name too long to keep is opened afresh next time.
    if (copyText(lastDirectory.subdirectory, sizeof lastDirectory.subdirectory, subdirectory))
        lastDirectory.fd = *fd;
    return 0;
}

}  // namespace

void closeTargetDirectory() {
    // The file being finished may still be getting its name in the directory.
    osAwaitWorker();
    discardSpareTemp();
    if (lastDirectory.fd >= 0) osCloseDirectory(lastDirectory.fd);
    lastDirectory.fd = -1;
}

bool namesStayInside(const char* fileName, const char* subdirectory) {
    // No name would make the target the directory itself, found out only when the complete
    // file is to get its name.
    if (fileName[0] == '\0') return false;
    if (strchr(fileName, ':') || strchr(subdirectory, ':')) return false;
    if (isSeparator(subdirectory[0]) || isSeparator(fileName[0])) return false;
    if (strpbrk(fileName, "\\/")) return false;
    return !hasDotDotComponent(subdirectory) && strcmp(fileName, "..") != 0;
}

bool buildTargetPath(const char* directory, const char* subdirectory, const char* fileName,
                     char* targetPath) {
    if (!copyText(targetPath, PATH_BUFFER_SIZE, directory)) return false;
    size_t n = strlen(targetPath);
    if ((n == 0 || targetPath[n - 1] != '/') && !appendText(targetPath, PATH_BUFFER_SIZE, "/"))
        return false;
    size_t subStart = strlen(targetPath);
    if (!appendText(targetPath, PATH_BUFFER_SIZE, subdirectory)) return false;
    for (char* p = targetPath + subStart; *p; ++p)
        if (*p == '\\') *p = '/';
    if (subdirectory[0] && !appendText(targetPath, PATH_BUFFER_SIZE, "/")) return false;
    return appendText(targetPath, PATH_BUFFER_SIZE, fileName);
}

namespace {

// Asking the file system costs more than the rest of a small file's decision, so an answer
// serves the files that follow for a moment, as long as it leaves ample room after them.
constexpr uint64_t SPACE_ANSWER_MS = 1000;
constexpr uint64_t SPACE_ANSWER_HEADROOM = uint64_t(256) << 20;

SpaceAnswer lastSpaceAnswer;

}  // namespace

bool spaceAnswerServes(const SpaceAnswer& answer, const char* directory, uint64_t nowMs,
                       uint32_t fileSize) {
    if (!answer.known || nowMs - answer.askedMs >= SPACE_ANSWER_MS) return false;
    if (strcmp(answer.directory, directory) != 0) return false;
    uint64_t needed = answer.promised + fileSize + FREE_SPACE_RESERVE + SPACE_ANSWER_HEADROOM;
    return needed < answer.available;
}

bool hasFreeSpace(const char* directory, uint32_t fileSize) {
    SpaceAnswer& answer = lastSpaceAnswer;
    uint64_t now = osMonotonicMs();
    if (spaceAnswerServes(answer, directory, now, fileSize)) {
        answer.promised += fileSize;
        return true;
    }
    uint64_t available = 0;
    answer.known = false;
    if (osFreeSpace(directory, &available) != 0) return true;
    bool suffices = spaceSuffices(available, fileSize);
    // A directory too long to keep is asked about every time.
    if (copyText(answer.directory, sizeof answer.directory, directory)) {
        answer.known = true;
        answer.available = available;
        answer.promised = suffices ? fileSize : 0;
        answer.askedMs = now;
    }
    return suffices;
}

bool spaceSuffices(uint64_t available, uint32_t fileSize) {
    return available > uint64_t(fileSize) + FREE_SPACE_RESERVE;
}

int prepareTarget(const char* fileName, const char* subdirectory, TargetFile* target,
                  uint32_t fileSize, char* targetPath) {
    if (!namesStayInside(fileName, subdirectory)) return ST_RECEIVER_OPEN_FAILED;
    if (!hasFreeSpace(settings.pathArg, fileSize)) return ST_OUT_OF_DISK_SPACE;

    if (!buildTargetPath(settings.pathArg, subdirectory, fileName, targetPath))
        return ST_RECEIVER_OPEN_FAILED;

    int dirFd = -1;
    if (int status = openTargetDirectory(subdirectory, &dirFd)) return status;

    EntryKind kind = ENTRY_MISSING;
    bool readable = false;
    bool writable = false;
    int status = ST_FILE_COPIED;
    if (osEntryKindAt(dirFd, fileName, &kind, &readable, &writable) != OS_OK) {
        status = ST_RECEIVER_OPEN_FAILED;
    } else if (kind == ENTRY_FILE) {
        // As on the original system, a file that cannot be read counts as absent, and one
        // that cannot be opened for writing cannot be replaced.
        if (readable && !settings.replaceFiles)
            status = ST_FILE_EXISTS;
        else if (!settings.replaceFiles || !writable)
            status = ST_RECEIVER_OPEN_FAILED;
        else
            status = ST_FILE_REPLACED;
    } else if (kind != ENTRY_MISSING) {
        status = ST_RECEIVER_OPEN_FAILED;
    }
    if (status == ST_FILE_COPIED || status == ST_FILE_REPLACED) {
        awaitSpareTemp();
        if (spareTemp.fd >= 0 && spareTemp.dirFd == dirFd) {
            target->temp = spareTemp;
            spareTemp.fd = -1;
        } else if (osCreateTempFile(dirFd, &target->temp) != OS_OK) {
            status = ST_RECEIVER_OPEN_FAILED;
        }
    }
    bool kept = dirFd == lastDirectory.fd;
    if (status != ST_FILE_COPIED && status != ST_FILE_REPLACED) {
        if (!kept) osCloseDirectory(dirFd);
        return status;
    }
    target->dirFd = kept ? -1 : dirFd;
    target->replace = settings.replaceFiles;
    copyText(target->name, sizeof target->name, fileName);
    return status;
}

void prepareSpareTarget() {
    if (spareUnderWay || spareTemp.fd >= 0 || lastDirectory.fd < 0) return;
    // Without one the next file makes its own, and meets any failure itself.
    spareDirFd = lastDirectory.fd;
    spareJob = osRunOnWorker(makeSpareTemp, nullptr);
    spareUnderWay = true;
}

bool commitTarget(TargetFile* target) {
    bool committed = osCommitTempFile(&target->temp, target->name, target->replace) == OS_OK;
    if (committed)
        osClose(target->temp.fd);
    else
        osDiscardTempFile(&target->temp);
    if (target->dirFd >= 0) osCloseDirectory(target->dirFd);
    return committed;
}

void discardTarget(TargetFile* target) {
    osDiscardTempFile(&target->temp);
    if (target->dirFd >= 0) osCloseDirectory(target->dirFd);
}
