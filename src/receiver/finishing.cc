// The finishing ring on the worker lanes: make, write, stamp, name.
#include "receiver/finishing.h"

#include <cstdlib>
#include <cstring>

#include "cmdline/text.h"
#include "platform/fileInfo.h"
#include "platform/osError.h"
#include "platform/worker.h"
#include "receiver/sink.h"

namespace {

// Stamp and attributes go on before the file gets its name, so that no one sees it otherwise
// and no link can be slipped in between. A small file handed over with its data is made and
// written here first.
void finishJob(void* context) {
    FinishingFile& f = *static_cast<FinishingFile*>(context);
    if (f.data) {
        f.made = osCreateTempFile(f.target.temp.dirFd, &f.target.temp) == OS_OK;
        f.written = f.made && writeSmallFile(f.target.temp.fd, f.data, f.total);
        if (!f.written) {
            discardTarget(&f.target);
            f.committed = false;
            return;
        }
    }
    int fd = f.target.temp.fd;
    const FileStatus& status = f.offer.status;
    // A replacing file keeps the bits it took from the one it replaces: the sender's bits are
    // for new files, so that a private file never comes back more open.
    if (f.offer.extended && !f.target.replacing) {
        f.timesResult = osSetExactFileTime(fd, status.modifiedSeconds, status.modifiedNanoseconds);
        f.attributesResult = osSetPermissions(fd, status.mode, f.target.temp.mode);
        if (f.attributesResult == OS_OK)
            f.attributesResult = osStoreDosAttributes(fd, status.attributes);
    } else {
        f.timesResult = f.offer.extended ? osSetExactFileTime(fd, status.modifiedSeconds,
                                                              status.modifiedNanoseconds)
                                         : osSetFileInfo(fd, &f.offer.status);
        f.attributesResult = osSetFileModeFd(fd, status.attributes);
    }
    f.committed = commitTarget(&f.target);
}

// A lane's jobs not done yet, of the files being finished.
int unfinishedOn(const FinishingFiles& finishing, int lane) {
    int n = 0;
    for (uint64_t i = finishing.reported; i != finishing.handed; ++i) {
        const FinishingFile& f = finishing.slots[i % FINISHING_MAX];
        if (!f.entry && f.lane == lane && !osWorkerJobDone(f.job, f.lane)) n += 1;
    }
    return n;
}

// Files that may meet under one name get it in the order they came: on the lane of the last
// such file still being finished, where jobs run in turn. Others go to the first lane that has
// at most one job still to do: files coming one at a time keep one lane awake rather than
// waking each lane in turn from its sleep, and another lane starts only when they come faster
// than one lane finishes them.
int laneFor(const FinishingFiles& finishing, const FinishingFile& f) {
    for (uint64_t i = finishing.handed; i != finishing.reported; --i) {
        const FinishingFile& before = finishing.slots[(i - 1) % FINISHING_MAX];
        if (!before.entry && strcmp(before.offer.directory, f.offer.directory) == 0 &&
            namesMayMeet(before.target.name, f.target.name))
            return before.lane;
    }
    int least = 0;
    int leastJobs = WORKER_QUEUE + 1;
    for (int lane = 0; lane < osLanesApart(); ++lane) {
        int jobs = unfinishedOn(finishing, lane);
        if (jobs <= 1) return lane;
        if (jobs < leastJobs) {
            least = lane;
            leastJobs = jobs;
        }
    }
    return least;
}

// The slot of the next file handed over, with its target taken over.
FinishingFile& nextSlot(FinishingFiles* finishing, TargetFile* target, const Offer& offer,
                        uint64_t total, bool saysDone) {
    FinishingFile& f = finishing->slots[finishing->handed % FINISHING_MAX];
    handOverTarget(target, &f.target);
    f.offer = offer;
    f.total = total;
    f.saysDone = saysDone;
    f.entry = false;
    f.entryMade = false;
    return f;
}

void startJob(FinishingFiles* finishing, FinishingFile& f) {
    f.lane = laneFor(*finishing, f);
    f.job = osRunOnWorker(finishJob, &f, f.lane);
    finishing->handed += 1;
}

}  // namespace

// Whether a file system could take the two names for one: letters in either case, and
// trailing dots and blanks, which some drop. A byte beyond ASCII may fold in ways of its own, so
// it meets any other there; a letter and its other case mostly take the same bytes in UTF-8, so
// names of other lengths, or with other ASCII characters, are taken never to meet. (Any byte
// beyond ASCII meeting every name kept trees of UTF-8 names finishing on one lane.)
bool namesMayMeet(const char* a, const char* b) {
    size_t n = strlen(a);
    size_t m = strlen(b);
    while (n > 0 && (a[n - 1] == '.' || a[n - 1] == ' ')) --n;
    while (m > 0 && (b[m - 1] == '.' || b[m - 1] == ' ')) --m;
    if (n != m) return false;
    for (size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x >= 0x80 || y >= 0x80) continue;
        if (upperAscii(char(x)) != upperAscii(char(y))) return false;
    }
    return true;
}

void releaseFinishingFiles(FinishingFiles* finishing) {
    free(finishing->blocks);
    finishing->blocks = nullptr;
    free(finishing->writeBlocks);
    finishing->writeBlocks = nullptr;
}

void finishOnWorker(FinishingFiles* finishing, TargetFile* target, const Offer& offer,
                    uint64_t total, bool saysDone, const char* shown) {
    FinishingFile& f = nextSlot(finishing, target, offer, total, saysDone);
    f.data = nullptr;
    copyText(f.shown, sizeof f.shown, shown);
    f.made = true;
    f.written = true;
    startJob(finishing, f);
}

void makeOnWorker(FinishingFiles* finishing, TargetFile* target, const Offer& offer,
                  uint64_t total, const char* shown, bool saysDone) {
    uint8_t* data = finishingBlock(finishing);
    FinishingFile& f = nextSlot(finishing, target, offer, total, saysDone);
    f.data = data;
    copyText(f.shown, sizeof f.shown, shown);
    f.made = false;
    f.written = false;
    startJob(finishing, f);
}

void entryInTurn(FinishingFiles* finishing, const Offer& offer, const char* shown, bool made) {
    FinishingFile& f = finishing->slots[finishing->handed % FINISHING_MAX];
    f = {};
    f.target.temp.fd = f.target.temp.dirFd = f.target.dirFd = -1;
    f.offer = offer;
    copyText(f.shown, sizeof f.shown, shown);
    f.entry = true;
    f.entryMade = made;
    finishing->handed += 1;
}

bool haveFinishingBlocks(FinishingFiles* finishing) {
    if (!finishing->blocks)
        finishing->blocks = static_cast<uint8_t*>(malloc(size_t(FINISHING_MAX) * LATER_BLOCK_SIZE));
    return finishing->blocks != nullptr;
}

bool finishingFull(const FinishingFiles& finishing) {
    return finishing.handed - finishing.reported == FINISHING_MAX;
}

uint8_t* finishingBlock(FinishingFiles* finishing) {
    return finishing->blocks + size_t(finishing->handed % FINISHING_MAX) * LATER_BLOCK_SIZE;
}

bool finishingPending(const FinishingFiles& finishing) {
    return finishing.reported != finishing.handed;
}

const FinishingFile* takeOldestFinished(FinishingFiles* finishing, bool wait) {
    if (!finishingPending(*finishing)) return nullptr;
    FinishingFile& f = finishing->slots[finishing->reported % FINISHING_MAX];
    if (f.entry)
        ;  // nothing to wait for
    else if (wait)
        osAwaitWorkerJob(f.job, f.lane);
    else if (!osWorkerJobDone(f.job, f.lane))
        return nullptr;
    finishing->reported += 1;
    return &f;
}

uint64_t bytesWaitingToBeWritten(const FinishingFiles& finishing) {
    uint64_t bytes = 0;
    for (uint64_t i = finishing.reported; i != finishing.handed; ++i) {
        const FinishingFile& f = finishing.slots[i % FINISHING_MAX];
        if (f.data) bytes += f.total;
    }
    return bytes;
}

namespace {

// Whether two subdirectories could be one: as many names between their "/", each pair of
// which may meet.
bool directoriesMayMeet(const char* a, const char* b) {
    for (;;) {
        size_t n = strcspn(a, "/");
        size_t m = strcspn(b, "/");
        char x[EXT_NAME_MAX + 1];
        char y[EXT_NAME_MAX + 1];
        if (n >= sizeof x || m >= sizeof y) return true;
        memcpy(x, a, n);
        x[n] = '\0';
        memcpy(y, b, m);
        y[m] = '\0';
        if (!namesMayMeet(x, y)) return false;
        if (a[n] == '\0' || b[m] == '\0') return a[n] == b[m];
        a += n + 1;
        b += m + 1;
    }
}

}  // namespace

bool finishingMayMatter(const FinishingFiles& finishing, const char* fileName,
                        const char* subdirectory) {
    for (uint64_t i = finishing.reported; i != finishing.handed; ++i) {
        const FinishingFile& f = finishing.slots[i % FINISHING_MAX];
        if (!f.entry && namesMayMeet(fileName, f.target.name) &&
            directoriesMayMeet(f.offer.directory, subdirectory))
            return true;
    }
    return false;
}
