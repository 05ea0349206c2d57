// File data reception and finishing.
#include "receiver/dataReception.h"

#include "cmdline/settings.h"
#include "driver/console.h"
#include "driver/progress.h"
#include "driver/startup.h"
#include "driver/statusText.h"
#include "netbios/commands.h"
#include "platform/osError.h"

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
    } while (*total < fileSize);
    endFileProgress();
    return written;
}

int setFileTimes(int fd, const FileStatus* status) {
    if (osSetFileInfo(fd, status) == OS_OK) return 0;
    printMessage(KIND_ERROR, "%s", statusText(ST_ATTRIBUTES_NOT_SET));
    return ST_ATTRIBUTES_NOT_SET;
}

int setFileAttributes(uint16_t attributes, int fd) {
    if (osSetFileModeFd(fd, attributes) == OS_OK) return 0;
    printMessage(KIND_ERROR, "%s", statusText(ST_ATTRIBUTES_NOT_SET));
    return ST_ATTRIBUTES_NOT_SET;
}

void receiveAndFinish(uint8_t session, TargetFile* target, const FileStatus* status) {
    uint32_t total = 0;
    uint32_t fileSize = uint32_t(status->fileSize);
    if (!receiveFileData(session, target->temp.fd, fileSize, &total)) {
        discardTarget(target);
        return;
    }
    // Stamp and attributes go on before the file gets its name, so that no one sees it
    // otherwise and no link can be slipped in between.
    setFileTimes(target->temp.fd, status);
    setFileAttributes(status->attributes, target->temp.fd);
    if (!commitTarget(target)) {
        printMessage(KIND_ERROR, "%s", statusText(ST_RECEIVER_OPEN_FAILED));
        return;
    }
    // More data than announced (a file that grew while it was sent) is kept but not counted.
    if (total != fileSize) return;
    transferTotals.bytesCopied += total;
    transferTotals.filesCopied += 1;
}
