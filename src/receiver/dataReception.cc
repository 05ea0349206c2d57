// File data reception, and finishing each complete file on the worker thread.
#include "receiver/dataReception.h"

#include <strings.h>

#include <cstring>

#include "cmdline/settings.h"
#include "driver/console.h"
#include "driver/progress.h"
#include "driver/statusText.h"
#include "platform/osError.h"
#include "platform/worker.h"
#include "receiver/betweenMessages.h"
#include "receiver/verifiedReception.h"

namespace {

// Stamp and attributes go on before the file gets its name, so that no one sees it otherwise
// and no link can be slipped in between.
void finishJob(void* context) {
    FinishingFile& f = *static_cast<FinishingFile*>(context);
    int fd = f.target.temp.fd;
    // A replacing file keeps the bits it took from the one it replaces: the sender's bits are
    // for new files, so that a private file never comes back more open.
    if (f.extended && !f.target.replacing) {
        f.timesResult =
            osSetExactFileTime(fd, f.status.modifiedSeconds, f.status.modifiedNanoseconds);
        f.attributesResult = osSetPermissions(fd, f.status.mode, f.target.temp.mode);
        if (f.attributesResult == OS_OK)
            f.attributesResult = osStoreDosAttributes(fd, f.status.attributes);
    } else {
        f.timesResult = f.extended ? osSetExactFileTime(fd, f.status.modifiedSeconds,
                                                        f.status.modifiedNanoseconds)
                                   : osSetFileInfo(fd, &f.status);
        f.attributesResult = osSetFileModeFd(fd, f.status.attributes);
    }
    f.committed = commitTarget(&f.target);
}

bool allZero(const uint8_t* bytes, uint16_t length) {
    return length > 0 && bytes[0] == 0 && memcmp(bytes, bytes + 1, length - 1u) == 0;
}

// Whether a file system could take the two names for one: letters in either case, and
// trailing dots and blanks, which some drop; any byte beyond ASCII may fold in ways of its own.
bool namesMayMeet(const char* a, const char* b) {
    size_t n = strlen(a);
    size_t m = strlen(b);
    while (n > 0 && (a[n - 1] == '.' || a[n - 1] == ' ')) --n;
    while (m > 0 && (b[m - 1] == '.' || b[m - 1] == ' ')) --m;
    for (const char* p = a; *p; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return true;
    for (const char* p = b; *p; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return true;
    return n == m && strncasecmp(a, b, n) == 0;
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

void finishReceived(FinishingFile* finishing, TargetFile* target, const Offer& offer,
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

void finishOnWorker(FinishingFile* finishing, TargetFile* target, const Offer& offer,
                    uint64_t total, Transfer* doneTo) {
    FinishingFile& f = *finishing;
    f.pending = true;
    f.target = *target;
    f.status = offer.status;
    f.extended = offer.extended;
    f.total = total;
    f.doneTo = doneTo;
    copyText(f.subdirectory, sizeof f.subdirectory, offer.directory);
    osRunOnWorker(finishJob, finishing);
}

void receiveAndFinish(const Transfer* transfer, FinishingFile* finishing, TargetFile* target,
                      const Offer& offer) {
    DataOutcome data = receiveFileData(transfer, target->temp.fd, offer.status.fileSize);
    finishReceived(finishing, target, offer, data);
}

bool finishingMayMatter(const FinishingFile& f, const char* fileName, const char* subdirectory) {
    if (!f.pending) return false;
    if (strcmp(f.subdirectory, subdirectory) != 0) return true;
    return namesMayMeet(fileName, f.target.name);
}

void reportFinishedFile(FinishingFile* finishing, TransferTotals* totals) {
    FinishingFile& f = *finishing;
    if (!f.pending) return;
    osAwaitWorker();
    f.pending = false;
    if (f.timesResult != OS_OK) printMessage(KIND_ERROR, "%s", statusText(ST_ATTRIBUTES_NOT_SET));
    if (f.attributesResult != OS_OK)
        printMessage(KIND_ERROR, "%s", statusText(ST_ATTRIBUTES_NOT_SET));
    if (!f.committed) printMessage(KIND_ERROR, "%s", statusText(ST_RECEIVER_OPEN_FAILED));
    // More data than announced (a file that grew while it was sent) is kept but not counted.
    if (f.committed && f.total == f.status.fileSize) {
        totals->bytesCopied += long(f.total);
        totals->filesCopied += 1;
    }
    if (f.doneTo) queueDone(f.doneTo, f.committed ? OUTCOME_KEPT : OUTCOME_NOT_NAMED);
}
