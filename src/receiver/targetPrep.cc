// Target preparation: names kept inside the target directory, free space, subdirectories
// walked without following links, the exists test, and the temporary file.
#include "receiver/targetPrep.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cmdline/settings.h"
#include "protocol/digest.h"
#include "protocol/statusText.h"
#include "platform/directories.h"
#include "platform/fileInfo.h"
#include "platform/osError.h"
#include "platform/terminal.h"
#include "platform/worker.h"
#include "receiver/lanes.h"

namespace {

// Directories given up and held until the lanes are past their files, before the receiver waits
// for the lanes to close them.
constexpr size_t RETIRED_HELD_MAX = 16;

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

}  // namespace

// Walks the chain of subdirectories below the target directory, making missing ones when
// allowed; a link anywhere is refused. On success *fd is the innermost directory. A directory
// marked hidden or system in its stored attributes is, without /H or /Y, none that takes files,
// as on the original system: refused when it is the innermost, or when one is to be made below
// it. A name beginning with "." never comes here without /H.
int openSubdirectories(int targetFd, const char* subdirectory, const TargetOptions& options,
                       int* fd, TargetProblem* problem, bool* madeInnermost) {
    uint16_t barred =
        uint16_t((options.hiddenFiles ? 0 : ATTR_HIDDEN) | (options.systemFiles ? 0 : ATTR_SYSTEM));
    bool barredAbove = false;
    bool barredHere = false;
    int current = targetFd;
    bool made = false;
    char component[256];
    const char* p = subdirectory;
    while (*p) {
        size_t n = strcspn(p, "/");
        if (n >= sizeof component) {
            osCloseDirectory(current);
            return ST_RECEIVER_OPEN_FAILED;
        }
        memcpy(component, p, n);
        component[n] = '\0';
        size_t above = size_t(p - subdirectory);
        p += n;
        if (*p) ++p;

        int next = -1;
        int rc = osOpenDirectoryAt(current, component, &next);
        made = false;
        if (rc == OS_PATH_NOT_FOUND && options.createSubdirs && !barredAbove) {
            int making = osMakeDirAt(current, component);
            made = making == OS_OK;
            if (making == OS_OK || making == OS_ACCESS_DENIED)
                rc = osOpenDirectoryAt(current, component, &next);
            // Where the directory could not be made, and why.
            if (rc != OS_OK && problem && !osDirectoryWritable(current)) {
                snprintf(problem->where, sizeof problem->where, "%s%s%.*s", options.directory,
                         above ? "/" : "", int(above ? above - 1 : 0), subdirectory);
                osWhyNotWritable(current, problem->reason, sizeof problem->reason);
            }
        }
        osCloseDirectory(current);
        if (rc == OS_LINK_REFUSED) return ST_RECEIVER_OPEN_FAILED;
        if (rc != OS_OK) return ST_SUBDIR_NOT_CREATED;
        current = next;
        barredHere = (osStoredDosAttributes(current) & barred) != 0;
        barredAbove = barredAbove || barredHere;
    }
    if (barredHere) {
        osCloseDirectory(current);
        return ST_SUBDIR_NOT_CREATED;
    }
    *fd = current;
    if (madeInnermost) *madeInnermost = made;
    return 0;
}

namespace {

void makeSpareTemp(void* context) {
    auto* directory = static_cast<TargetDirectory*>(context);
    if (osCreateUnnamedTempFile(directory->spareDirFd, &directory->spare) != OS_OK)
        directory->spare.fd = -1;
}

void awaitSpareTemp(TargetDirectory* directory) {
    if (directory->spareUnderWay) osAwaitWorkerJob(directory->spareJob, SPARE_LANE);
    directory->spareUnderWay = false;
}

void discardSpareTemp(TargetDirectory* directory) {
    awaitSpareTemp(directory);
    if (directory->spare.fd >= 0) osDiscardTempFile(&directory->spare);
}

// Whether the directory kept open is still the one at its path: it may have been removed,
// made again or moved away since, and what was made ahead in it would then be lost; or a
// directory of its chain replaced by a link to where it went, which leads outside the target.
bool keptDirectoryStands(TargetDirectory* directory) {
    if (directory->topFd < 0 && osOpenDirectory(directory->options->directory,
                                                &directory->topFd) != OS_OK) {
        directory->topFd = -1;
        return false;
    }
    return osChainIs(directory->topFd, directory->lastSubdirectory, directory->lastIdentity);
}

// The kept directory is given up; files open in it keep it open until they have their names.
void retireKeptDirectory(TargetDirectory* directory) {
    discardSpareTemp(directory);
    if (directory->lastFd >= 0) directory->retired.push_back({directory->lastFd, false, {}});
    directory->lastFd = -1;
}

}  // namespace

int openTargetDirectory(TargetDirectory* directory, const char* subdirectory, bool filesOpen,
                        int* fd, TargetProblem* problem) {
    if (directory->lastFd >= 0 && strcmp(directory->lastSubdirectory, subdirectory) == 0) {
        if (keptDirectoryStands(directory)) {
            *fd = directory->lastFd;
            return 0;
        }
    }
    if (filesOpen)
        retireKeptDirectory(directory);
    else
        closeTargetDirectory(directory);
    directory->fresh.active = false;
    bool entryPending = directory->madeEntryPending;
    directory->madeEntryPending = false;
    const TargetOptions& options = *directory->options;
    int targetFd = -1;
    if (osOpenDirectory(options.directory, &targetFd) != OS_OK) {
        if (problem) {
            copyText(problem->where, sizeof problem->where, options.directory);
            osWhyNoDirectory(options.directory, problem->reason, sizeof problem->reason);
        }
        return ST_RECEIVER_OPEN_FAILED;
    }
    bool made = false;
    if (int status = openSubdirectories(targetFd, subdirectory, options, fd, problem, &made))
        return status;
    EntryIdentity identity = {};
    bool identified = osIdentityOf(*fd, &identity) == OS_OK;
    // A killed receiver's, before this one makes its own: once a transfer in each directory,
    // since what this receiver leaves behind while it lives is never a dead one's.
    if (made || (identified && knownClear(directory->clear, identity)))
        directory->lastHoldsOurs = false;
    else
        directory->lastHoldsOurs = osRemoveDeadTempFiles(*fd, ".");
    if (identified && !directory->lastHoldsOurs) noteClear(&directory->clear, identity);
    bool entryMadeIt = entryPending && identified && identity.device == directory->madeEntry.device &&
                       identity.inode == directory->madeEntry.inode;
    if ((made || entryMadeIt) && osNamesKeptExactly(*fd)) {
        directory->fresh.active = true;
        directory->fresh.names.clear();
    }
    // A name too long to keep is opened afresh next time.
    if (copyText(directory->lastSubdirectory, sizeof directory->lastSubdirectory, subdirectory) &&
        identified) {
        directory->lastIdentity = identity;
        directory->lastFd = *fd;
    }
    return 0;
}

bool freshMayHold(const FreshDirectory& fresh, const char* name) {
    uint64_t h = nameHash(name);
    return std::find(fresh.names.begin(), fresh.names.end(), h) != fresh.names.end();
}

void noteFreshName(FreshDirectory* fresh, const char* name) {
    if (!fresh->active || freshMayHold(*fresh, name)) return;
    if (fresh->names.size() >= FRESH_NAMES_MAX) {
        fresh->active = false;
        return;
    }
    fresh->names.push_back(nameHash(name));
}

bool knownClear(const ClearDirectories& clear, const EntryIdentity& identity) {
    size_t held = std::min(clear.noted, CLEAR_DIRECTORIES_MAX);
    return std::any_of(clear.identities, clear.identities + held, [&](const EntryIdentity& e) {
        return e.device == identity.device && e.inode == identity.inode;
    });
}

void noteClear(ClearDirectories* clear, const EntryIdentity& identity) {
    if (knownClear(*clear, identity)) return;
    clear->identities[clear->noted % CLEAR_DIRECTORIES_MAX] = identity;
    clear->noted += 1;
}

void closeTargetDirectory(TargetDirectory* directory) {
    // The file being finished may still be getting its name in the directory.
    osAwaitWorker();
    directory->fresh.active = false;
    discardSpareTemp(directory);
    if (directory->lastFd >= 0) osCloseDirectory(directory->lastFd);
    directory->lastFd = -1;
    if (directory->topFd >= 0) osCloseDirectory(directory->topFd);
    directory->topFd = -1;
    closeRetiredDirectories(directory);
}

void closeRetiredDirectories(TargetDirectory* directory) {
    closeRetiredDirectoriesBut(directory, nullptr, 0);
}

void closeRetiredDirectoriesBut(TargetDirectory* directory, const int* inUse, size_t count) {
    auto used = [&](int fd) { return std::find(inUse, inUse + count, fd) != inUse + count; };
    std::vector<RetiredDirectory>& retired = directory->retired;
    if (retired.empty()) return;
    // Waiting for every lane at each directory kept the lanes of a tree of small directories
    // idle half the time; a few directories held a while cost nothing.
    size_t unused = size_t(std::count_if(retired.begin(), retired.end(),
                                         [&](const RetiredDirectory& d) { return !used(d.fd); }));
    if (unused > RETIRED_HELD_MAX) osAwaitWorker();
    for (RetiredDirectory& d : retired) {
        // A file still open there hands its jobs to the lanes later: the wait starts after.
        if (used(d.fd)) d.marked = false;
        if (d.marked || used(d.fd)) continue;
        d.mark = osWorkerMark();
        d.marked = true;
    }
    std::erase_if(retired, [&](const RetiredDirectory& d) {
        if (!d.marked || !osWorkerPassed(d.mark)) return false;
        osCloseDirectory(d.fd);
        return true;
    });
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

bool extendedNamesStayInside(const char* fileName, const char* directory) {
    auto isDots = [](const char* name, size_t n) {
        return (n == 1 && name[0] == '.') || (n == 2 && name[0] == '.' && name[1] == '.');
    };
    size_t nameLength = strlen(fileName);
    if (nameLength == 0 || strchr(fileName, '/') || isDots(fileName, nameLength)) return false;
    if (directory[0] == '\0') return true;
    // Every component a real name: none empty (no leading, trailing or doubled "/"), no dots.
    for (const char* p = directory;;) {
        size_t n = strcspn(p, "/");
        if (n == 0 || isDots(p, n)) return false;
        p += n;
        if (*p == '\0') return true;
        ++p;
    }
}

void offerOf(const FileHeader& header, const ExtensionRecord* record, Offer* offer) {
    offer->extended = record != nullptr;
    FileStatus& status = offer->status;
    status = FileStatus{};
    status.writeDate = header.writeDate;
    status.writeTime = header.writeTime;
    status.attributes = header.attributes;
    if (!record) {
        copyText(offer->name, sizeof offer->name, header.fileName);
        copyText(offer->directory, sizeof offer->directory, header.subdirectory);
        status.fileSize = header.fileSize;
        return;
    }
    copyText(offer->name, sizeof offer->name, record->name);
    copyText(offer->directory, sizeof offer->directory, record->directory);
    status.fileSize = record->size;
    status.modifiedSeconds = record->modifiedSeconds;
    status.modifiedNanoseconds = record->modifiedNanoseconds;
    status.mode = record->mode;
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

}  // namespace

bool spaceAnswerServes(const SpaceAnswer& answer, const char* directory, uint64_t nowMs,
                       uint64_t fileSize) {
    if (!answer.known || nowMs - answer.askedMs >= SPACE_ANSWER_MS) return false;
    if (strcmp(answer.directory, directory) != 0) return false;
    // Taken away one by one from what is free, so that no size near 2^64 wraps a sum.
    uint64_t room = answer.available;
    for (uint64_t part : {FREE_SPACE_RESERVE, SPACE_ANSWER_HEADROOM, answer.promised}) {
        if (room <= part) return false;
        room -= part;
    }
    return fileSize < room;
}

bool hasFreeSpace(SpaceAnswer* lastAnswer, const char* directory, uint64_t fileSize,
                  uint64_t inFlight) {
    SpaceAnswer& answer = *lastAnswer;
    uint64_t now = osMonotonicMs();
    if (spaceAnswerServes(answer, directory, now, fileSize)) {
        answer.promised += fileSize;
        return true;
    }
    uint64_t available = 0;
    answer.known = false;
    if (osFreeSpace(directory, &available) != 0) return true;
    // The files accepted before and still to come will take their part of what is free now.
    uint64_t free = available > inFlight ? available - inFlight : 0;
    bool suffices = spaceSuffices(free, fileSize);
    // A directory too long to keep is asked about every time.
    if (copyText(answer.directory, sizeof answer.directory, directory)) {
        answer.known = true;
        answer.available = free;
        answer.promised = suffices ? fileSize : 0;
        answer.askedMs = now;
    }
    return suffices;
}

bool spaceSuffices(uint64_t available, uint64_t fileSize) {
    return available > FREE_SPACE_RESERVE && available - FREE_SPACE_RESERVE > fileSize;
}

// The directory of a file that could not be made, and why.
static void noteNotWritable(const TargetOptions& options, const char* subdirectory, int dirFd,
                            TargetProblem* problem) {
    if (!problem) return;
    snprintf(problem->where, sizeof problem->where, "%s%s%s", options.directory,
             subdirectory[0] ? "/" : "", subdirectory);
    osWhyNotWritable(dirFd, problem->reason, sizeof problem->reason);
}

int prepareTarget(TargetDirectory* directory, const Offer& offer, bool filesOpen,
                  TargetFile* target, bool later, uint64_t inFlight, bool mayBeUnchanged,
                  TargetProblem* problem) {
    const TargetOptions& options = *directory->options;
    const char* fileName = offer.name;
    const char* subdirectory = offer.directory;
    bool inside = offer.extended ? extendedNamesStayInside(fileName, subdirectory)
                                 : namesStayInside(fileName, subdirectory);
    if (!inside) return ST_RECEIVER_OPEN_FAILED;
    if (!hasFreeSpace(&directory->space, options.directory, offer.status.fileSize, inFlight))
        return ST_OUT_OF_DISK_SPACE;

    // A plain header's whole path must fit the program's path buffers, as it always had to;
    // an extended one is opened name by name and needs none.
    char targetPath[PATH_BUFFER_SIZE];
    if (!offer.extended && !buildTargetPath(options.directory, subdirectory, fileName, targetPath))
        return ST_RECEIVER_OPEN_FAILED;

    int dirFd = -1;
    if (int status = openTargetDirectory(directory, subdirectory, filesOpen, &dirFd, problem))
        return status;

    EntryKind kind = ENTRY_MISSING;
    bool readable = false;
    bool writable = false;
    int status = ST_FILE_COPIED;
    bool readOnly = false;
    // In a directory of this transfer's own making, a name it has not given out is not there.
    bool missing = dirFd == directory->lastFd && directory->fresh.active &&
                   !freshMayHold(directory->fresh, fileName);
    if (!missing && osEntryKindAt(dirFd, fileName, &kind, &readable, &writable) != OS_OK) {
        status = ST_RECEIVER_OPEN_FAILED;
    } else if (kind == ENTRY_FILE) {
        // As on the original system, a file that cannot be read counts as absent, and one
        // that cannot be opened for writing cannot be replaced.
        if (readable && !options.replaceFiles)
            status = ST_FILE_EXISTS;
        else if (options.replaceFiles && !writable && readable && mayBeUnchanged)
            readOnly = true;  // it may be the file already: the sender's claim tells
        else if (!options.replaceFiles || !writable)
            status = ST_RECEIVER_OPEN_FAILED;
        else
            status = ST_FILE_REPLACED;
        if (readOnly) status = ST_FILE_REPLACED;
    } else if (kind != ENTRY_MISSING) {
        status = ST_RECEIVER_OPEN_FAILED;
    }
    if (readOnly) {
        target->temp = TempFile{-1, dirFd, false, {}};
    } else if (status == ST_FILE_COPIED && later) {
        target->temp = TempFile{-1, dirFd, false, {}};
        if (!osDirectoryWritable(dirFd)) {
            status = ST_RECEIVER_OPEN_FAILED;
            noteNotWritable(options, subdirectory, dirFd, problem);
        }
    } else if (status == ST_FILE_COPIED || status == ST_FILE_REPLACED) {
        awaitSpareTemp(directory);
        // A replacing file is never more open than the file it replaces, not even while written.
        bool replacing = status == ST_FILE_REPLACED;
        // A file made ahead goes where it was made; a directory made read-only since would
        // refuse it its name only once its data has come.
        if (directory->spare.fd >= 0 && directory->spare.dirFd == dirFd &&
            !osDirectoryWritable(dirFd))
            discardSpareTemp(directory);
        if (directory->spare.fd >= 0 && directory->spare.dirFd == dirFd) {
            handOverTempFile(&directory->spare, &target->temp);
            if (replacing && osTakeOverFile(&target->temp, fileName) != OS_OK) {
                osDiscardTempFile(&target->temp);
                status = ST_RECEIVER_OPEN_FAILED;
            }
        } else if ((replacing ? osCreateReplacingTempFile(dirFd, fileName, &target->temp)
                              : osCreateTempFile(dirFd, &target->temp)) != OS_OK) {
            status = ST_RECEIVER_OPEN_FAILED;
            noteNotWritable(options, subdirectory, dirFd, problem);
        }
    }
    bool kept = dirFd == directory->lastFd;
    if (status != ST_FILE_COPIED && status != ST_FILE_REPLACED) {
        if (!kept) osCloseDirectory(dirFd);
        return status;
    }
    if (kept) noteFreshName(&directory->fresh, fileName);
    target->dirFd = kept ? -1 : dirFd;
    target->replace = options.replaceFiles;
    target->replacing = status == ST_FILE_REPLACED;
    target->mayHoldPartial = directory->lastHoldsOurs;
    target->readOnly = readOnly;
    copyText(target->name, sizeof target->name, fileName);
    return status;
}

void prepareSpareTarget(TargetDirectory* directory) {
    if (directory->spareUnderWay || directory->spare.fd >= 0 || directory->lastFd < 0) return;
    // Without one the next file makes its own, and meets any failure itself. Only an unnamed
    // one: a named spare would show up in the directory.
    directory->spareDirFd = directory->lastFd;
    directory->spareJob = osRunOnWorker(makeSpareTemp, directory, SPARE_LANE);
    directory->spareUnderWay = true;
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
