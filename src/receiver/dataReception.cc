// File data reception, and finishing each complete file on the worker thread.
#include "receiver/dataReception.h"

#include <strings.h>

#include <cstring>

#include "cmdline/settings.h"
#include "driver/console.h"
#include "driver/progress.h"
#include "driver/startup.h"
#include "driver/statusText.h"
#include "netbios/commands.h"
#include "platform/osError.h"
#include "platform/worker.h"
#include "receiver/betweenMessages.h"

namespace {

// The complete file being finished, and what came of each step; the worker writes the results,
// the receiver's thread reads them only after waiting for it.
struct FinishingFile {
    bool pending;  // handed over and not yet reported
    TargetFile target;
    FileStatus status;
    uint32_t total;
    char subdirectory[PATH_BUFFER_SIZE];
    int timesResult;
    int attributesResult;
    bool committed;
};

FinishingFile finishing = {};

// Stamp and attributes go on before the file gets its name, so that no one sees it otherwise
// and no link can be slipped in between.
void finishJob(void*) {
    FinishingFile& f = finishing;
    f.timesResult = osSetFileInfo(f.target.temp.fd, &f.status);
    f.attributesResult = osSetFileModeFd(f.target.temp.fd, f.status.attributes);
    f.committed = commitTarget(&f.target);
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

bool receiveFileData(uint8_t session, int fd, uint32_t fileSize, uint32_t* total) {
    uint8_t* block = settings.transferBlock;
    bool written = true;
    *total = 0;
    beginFileProgress(fileSize);
    do {
        uint16_t length = 0;
        uint8_t rc = nbReceive(settings.adapter, session, block, TRANSFER_BLOCK_SIZE, &length);
        if (rc != 0) {
            printMessage(KIND_ERROR, "%s RC=x%02X", statusText(ST_RECEIVE_FAILED), rc);
            return false;
        }
        if (written) {
            uint32_t count = 0;
            if (osWrite(fd, block, length, &count) != 0 || count != length) {
                printMessage(KIND_ERROR, "%s", statusText(ST_WRITE_FAILED));
                written = false;
            }
        }
        *total += length;
        showFileProgress(*total);
        if (*total < fileSize && stopInsideFile()) return false;
    } while (*total < fileSize);
    endFileProgress();
    return written;
}

void receiveAndFinish(uint8_t session, TargetFile* target, const FileStatus* status,
                      const char* subdirectory) {
    uint32_t total = 0;
    if (!receiveFileData(session, target->temp.fd, uint32_t(status->fileSize), &total)) {
        discardTarget(target);
        return;
    }
    FinishingFile& f = finishing;
    f.pending = true;
    f.target = *target;
    f.status = *status;
    f.total = total;
    copyText(f.subdirectory, sizeof f.subdirectory, subdirectory);
    osRunOnWorker(finishJob, nullptr);
}

bool finishingMayMatter(const char* fileName, const char* subdirectory) {
    const FinishingFile& f = finishing;
    if (!f.pending) return false;
    if (strcmp(f.subdirectory, subdirectory) != 0) return true;
    return namesMayMeet(fileName, f.target.name);
}

void reportFinishedFile() {
    FinishingFile& f = finishing;
    if (!f.pending) return;
    osAwaitWorker();
    f.pending = false;
    if (f.timesResult != OS_OK) printMessage(KIND_ERROR, "%s", statusText(ST_ATTRIBUTES_NOT_SET));
    if (f.attributesResult != OS_OK)
        printMessage(KIND_ERROR, "%s", statusText(ST_ATTRIBUTES_NOT_SET));
    if (!f.committed) {
        printMessage(KIND_ERROR, "%s", statusText(ST_RECEIVER_OPEN_FAILED));
        return;
    }
    // More data than announced (a file that grew while it was sent) is kept but not counted.
    if (f.total != uint32_t(f.status.fileSize)) return;
    transferTotals.bytesCopied += f.total;
    transferTotals.filesCopied += 1;
}
