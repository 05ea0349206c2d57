// File data reception, and finishing each complete file on the worker thread.
#include "receiver/dataReception.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "cmdline/settings.h"
#include "cmdline/text.h"
#include "driver/console.h"
#include "driver/progress.h"
#include "protocol/statusText.h"
#include "platform/osError.h"
#include "platform/worker.h"
#include "receiver/betweenMessages.h"
#include "receiver/verifiedReception.h"

namespace {

bool allZero(const uint8_t* bytes, uint16_t length) {
    return length > 0 && bytes[0] == 0 && memcmp(bytes, bytes + 1, length - 1u) == 0;
}

// Zeros are left as a hole, as in any other file.
bool writeSmallFile(int fd, const uint8_t* data, uint64_t length) {
    if (length == 0) return true;
    if (allZero(data, uint16_t(length))) return osSetFileSize(fd, length) == OS_OK;
    uint32_t count = 0;
    return osWrite(fd, data, uint32_t(length), &count) == 0 && count == length;
}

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

FinishingFile& oldest(FinishingFiles* finishing) {
    return finishing->slots[finishing->reported % FINISHING_MAX];
}

void reportOldest(FinishingFiles* finishing, TransferTotals* totals) {
    FinishingFile& f = oldest(finishing);
    osAwaitWorkerJob(f.job, f.lane);
    finishing->reported += 1;
    if (f.shown[0]) showReceived(f.offer, f.shown);
    if (f.data && !f.made) printMessage(KIND_ERROR, "%s", statusText(ST_RECEIVER_OPEN_FAILED));
    if (f.data && f.made && !f.written) printMessage(KIND_ERROR, "%s", statusText(ST_WRITE_FAILED));
    bool written = !f.data || f.written;
    if (written && f.timesResult != OS_OK)
        printMessage(KIND_ERROR, "%s", statusText(ST_ATTRIBUTES_NOT_SET));
    if (written && f.attributesResult != OS_OK)
        printMessage(KIND_ERROR, "%s", statusText(ST_ATTRIBUTES_NOT_SET));
    if (written && !f.committed)
        printMessage(KIND_ERROR, "%s", statusText(ST_RECEIVER_OPEN_FAILED));
    // More data than announced (a file that grew while it was sent) is kept but not counted.
    if (f.committed && f.total == f.offer.status.fileSize) {
        totals->bytesCopied += long(f.total);
        totals->filesCopied += 1;
    }
    uint8_t outcome = f.committed ? OUTCOME_KEPT
                      : written   ? OUTCOME_NOT_NAMED
                                  : OUTCOME_NOT_WRITTEN;
    if (f.doneTo) queueDone(f.doneTo, outcome);
}

// The slot of the next file handed over, reported if it still held one.
FinishingFile& nextSlot(FinishingFiles* finishing, TransferTotals* totals) {
    if (finishing->handed - finishing->reported == FINISHING_MAX) reportOldest(finishing, totals);
    return finishing->slots[finishing->handed % FINISHING_MAX];
}

bool namesMayMeet(const char* a, const char* b);

// Files that may meet under one name get it in the order they came: on the lane of the last
// such file still being finished, where jobs run in turn. Others take the lanes in turn.
int laneFor(const FinishingFiles& finishing, const FinishingFile& f) {
    int lane = int(finishing.handed % WORKER_LANES);
    for (uint64_t i = finishing.reported; i != finishing.handed; ++i) {
        const FinishingFile& before = finishing.slots[i % FINISHING_MAX];
        if (strcmp(before.offer.directory, f.offer.directory) == 0 &&
            namesMayMeet(before.target.name, f.target.name))
            lane = before.lane;
    }
    return lane;
}

void handOver(FinishingFiles* finishing, FinishingFile& f) {
    f.lane = laneFor(*finishing, f);
    f.job = osRunOnWorker(finishJob, &f, f.lane);
    finishing->handed += 1;
}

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

}  // namespace

DataOutcome receiveFileData(const Transfer* transfer, int fd, uint64_t fileSize) {
    uint8_t* block = transfer->dataBlock;
    DataOutcome out = {DATA_WHOLE, 0, 0};
    bool holes = false;
    beginFileProgress(fileSize);
    do {
        uint16_t length = 0;
        uint8_t rc = transferReceive(transfer, block, uint16_t(transfer->flow.dataSize), &length);
        if (rc != 0) {
            endFileProgress();
            return DataOutcome{DATA_RECEIVE_FAILED, rc, out.total};
        }
        if (out.result == DATA_WHOLE && allZero(block, length)) {
            // Zeros are left as a hole: a sparse file arrives sparse, and costs no writing.
            holes = true;
            if (osSkipZeros(fd, length) != OS_OK) out.result = DATA_WRITE_FAILED;
        } else if (out.result == DATA_WHOLE) {
            uint32_t count = 0;
            if (osWrite(fd, block, length, &count) != 0 || count != length)
                out.result = DATA_WRITE_FAILED;
        }
        out.total += length;
        showFileProgress(out.total);
        if (out.total < fileSize && stopInsideFile())
            return DataOutcome{DATA_STOPPED, 0, out.total};
    } while (out.total < fileSize);
    endFileProgress();
    if (out.result == DATA_WHOLE && holes && osSetFileSize(fd, out.total) != OS_OK)
        out.result = DATA_WRITE_FAILED;
    return out;
}

void finishReceived(FinishingFiles* finishing, TargetFile* target, const Offer& offer,
                    const DataOutcome& data) {
    if (data.result == DATA_RECEIVE_FAILED) printFailure(ST_RECEIVE_FAILED, data.rc);
    if (data.result == DATA_WRITE_FAILED)
        printMessage(KIND_ERROR, "%s", statusText(ST_WRITE_FAILED));
    if (data.result != DATA_WHOLE) {
        discardTarget(target);
        return;
    }
    finishOnWorker(finishing, target, offer, data.total, nullptr);
}

void releaseFinishingFiles(FinishingFiles* finishing) {
    free(finishing->blocks);
    finishing->blocks = nullptr;
    free(finishing->writeBlocks);
    finishing->writeBlocks = nullptr;
}

void finishOnWorker(FinishingFiles* finishing, TargetFile* target, const Offer& offer,
                    uint64_t total, Transfer* doneTo) {
    // Every file before it has been reported: a slot is free.
    FinishingFile& f = finishing->slots[finishing->handed % FINISHING_MAX];
    f.target = *target;
    f.offer = offer;
    f.total = total;
    f.data = nullptr;
    f.shown[0] = '\0';
    f.made = true;
    f.written = true;
    f.doneTo = doneTo;
    handOver(finishing, f);
}

bool haveFinishingBlocks(FinishingFiles* finishing) {
    if (!finishing->blocks)
        finishing->blocks = static_cast<uint8_t*>(malloc(size_t(FINISHING_MAX) * LATER_BLOCK_SIZE));
    return finishing->blocks != nullptr;
}

uint8_t* nextFinishingBlock(FinishingFiles* finishing, TransferTotals* totals) {
    nextSlot(finishing, totals);
    return finishing->blocks + size_t(finishing->handed % FINISHING_MAX) * LATER_BLOCK_SIZE;
}

void makeOnWorker(FinishingFiles* finishing, TargetFile* target, const Offer& offer, uint64_t total,
                  const char* shown, Transfer* doneTo) {
    FinishingFile& f = finishing->slots[finishing->handed % FINISHING_MAX];
    f.target = *target;
    f.offer = offer;
    f.total = total;
    f.data = finishing->blocks + size_t(finishing->handed % FINISHING_MAX) * LATER_BLOCK_SIZE;
    copyText(f.shown, sizeof f.shown, shown);
    f.made = false;
    f.written = false;
    f.doneTo = doneTo;
    handOver(finishing, f);
}

void receiveAndFinish(const Transfer* transfer, FinishingFiles* finishing, TargetFile* target,
                      const Offer& offer) {
    DataOutcome data = receiveFileData(transfer, target->temp.fd, offer.status.fileSize);
    finishReceived(finishing, target, offer, data);
}

uint64_t bytesWaitingToBeWritten(const FinishingFiles& finishing) {
    uint64_t bytes = 0;
    for (uint64_t i = finishing.reported; i != finishing.handed; ++i) {
        const FinishingFile& f = finishing.slots[i % FINISHING_MAX];
        if (f.data) bytes += f.total;
    }
    return bytes;
}

bool finishingMayMatter(const FinishingFiles& finishing, const char* fileName,
                        const char* subdirectory) {
    for (uint64_t i = finishing.reported; i != finishing.handed; ++i) {
        const FinishingFile& f = finishing.slots[i % FINISHING_MAX];
        if (strcmp(f.offer.directory, subdirectory) != 0) return true;
        if (namesMayMeet(fileName, f.target.name)) return true;
    }
    return false;
}

void reportFinishedFile(FinishingFiles* finishing, TransferTotals* totals) {
    while (finishing->reported != finishing->handed) reportOldest(finishing, totals);
}

void reportFinishedInTurn(FinishingFiles* finishing, TransferTotals* totals) {
    while (finishing->reported != finishing->handed) {
        const FinishingFile& f = oldest(finishing);
        if (!osWorkerJobDone(f.job, f.lane)) return;
        reportOldest(finishing, totals);
    }
}

void showReceived(const Offer& offer, const char* verdict, bool whenDataHasMoved) {
    whenDataHasMoved = whenDataHasMoved && verdictsWaitForData();
    char subdirectory[sizeof offer.directory];
    char name[sizeof offer.name];
    shownName(offer.directory, subdirectory, sizeof subdirectory);
    shownName(offer.name, name, sizeof name);
    if (!offer.extended) toWireSeparators(subdirectory);
    const char* separator = subdirectory[0] ? (offer.extended ? "/" : "\\") : "";
    size_t length = 5 + strlen(subdirectory) + strlen(separator) + strlen(name) + 10;
    if (!whenDataHasMoved && length + strlen(verdict) < MESSAGE_BUFFER_SIZE) {
        printMessage(KIND_PLAIN, "\nRcv %s%s%s          %s", subdirectory, separator, name,
                     verdict);
        return;
    }
    // A line too long for one message is cut at its end; the verdict follows it all the same.
    printMessage(KIND_PLAIN, "\nRcv %s%s%s          ", subdirectory, separator, name);
    if (!verdict[0]) return;
    if (whenDataHasMoved)
        printWhenFileEnds(verdict);
    else
        printMessage(KIND_PLAIN, "%s", verdict);
}
