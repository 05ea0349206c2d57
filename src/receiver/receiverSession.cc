// The receiver's session: listen, answer every header and the end message, listen again.
#include "receiver/receiverSession.h"

#include <cstdio>
#include <cstring>

#include "cmdline/settings.h"
#include "driver/console.h"
#include "driver/startup.h"
#include "driver/statusText.h"
#include "netbios/commands.h"
#include "platform/fileInfo.h"
#include "platform/targetFiles.h"
#include "platform/terminal.h"
#include "protocol/message.h"
#include "receiver/dataReception.h"
#include "receiver/targetPrep.h"

namespace {

constexpr uint32_t LISTEN_POLL_MS = 1000;
constexpr size_t SENDER_SUFFIX_LENGTH = 7;  // "_SKIFMT"

enum WaitOutcome { WAIT_CALLED, WAIT_OVER };
// A caller that stayed silent past the NetBIOS service's limit loses its session, not our run.
constexpr int CALLER_SILENT = -1;

// What one header asks for, taken out of the block before the reply overwrites it.
struct ReceivedHeader {
    uint8_t code;
    char subdirectory[PATH_BUFFER_SIZE];
    char fileName[16];
};

void takeCallerName(const NCB* listen) {
    memset(settings.senderName, 0, sizeof settings.senderName);
    memcpy(settings.senderName, listen->ncb_callname, NCB_NAME_SIZE);
    size_t length = strlen(settings.senderName);
    // A caller that is not a sender of this protocol is shown by its whole name.
    settings.senderIdLength =
        uint16_t(length >= SENDER_SUFFIX_LENGTH ? length - SENDER_SUFFIX_LENGTH : length);
}

// Waits for the LISTEN to complete or a key; returns the LISTEN's return code as it stands.
uint8_t waitForCaller(const NCB* listen) {
    osBeginKeyMode();
    uint8_t rc;
    while ((rc = ncbLoadRetcode(listen)) == NRC_PENDING) {
        if (osKeyWaiting()) break;
        osSleep(LISTEN_POLL_MS);
    }
    osEndKeyMode();
    return rc;
}

uint8_t sendReply(uint8_t status) {
    uint8_t* block = settings.transferBlock;
    writeControlMessage(block, status);
    return nbSend(settings.adapter, settings.sessionNumber, block, TRANSFER_BLOCK_SIZE);
}

int replyFailed(uint8_t rc) {
    printMessage(KIND_ERROR, "%s RC=x%02X", statusText(ST_SEND_FAILED), rc);
    return ST_SEND_FAILED;
}

// The file's line and the verdict after it, in one message where they fit in one.
void showReceived(const ReceivedHeader& h, const char* verdict) {
    const char* separator = h.subdirectory[0] ? "\\" : "";
    size_t length = 5 + strlen(h.subdirectory) + strlen(separator) + strlen(h.fileName) + 10;
    if (length + strlen(verdict) < MESSAGE_BUFFER_SIZE) {
        printMessage(KIND_PLAIN, "\nRcv %s%s%s          %s", h.subdirectory, separator, h.fileName,
                     verdict);
        return;
    }
    printMessage(KIND_PLAIN, "\nRcv %s%s%s          ", h.subdirectory, separator, h.fileName);
    if (verdict[0]) printMessage(KIND_PLAIN, "%s", verdict);
}

uint8_t decide(const ReceivedHeader& h, const FileStatus& status, TargetFile* target,
               char* targetPath) {
    if ((status.attributes & ATTR_HIDDEN) && !settings.hiddenFiles) return ST_REJECTED_HIDDEN;
    if ((status.attributes & ATTR_SYSTEM) && !settings.systemFiles) return ST_REJECTED_SYSTEM;
    return uint8_t(
        prepareTarget(h.fileName, h.subdirectory, target, uint32_t(status.fileSize), targetPath));
}

// One transfer on an open session; 0 after the end message, else the status to end with.
int serveTransfer(FileStatus* status) {
    uint8_t* block = settings.transferBlock;
    ReceivedHeader h = {};
    TargetFile target = {};
    char targetPath[PATH_BUFFER_SIZE];
    for (;;) {
        uint16_t length = 0;
        uint8_t rc = nbReceive(settings.adapter, settings.sessionNumber, block, TRANSFER_BLOCK_SIZE,
                               &length);
        if (rc != 0) {
            reportFinishedFile();
            printMessage(KIND_ERROR, "%s RC=x%02X", statusText(ST_RECEIVE_FAILED), rc);
            return rc == NRC_TIMED_OUT && !settings.exitAfterTransfer ? CALLER_SILENT
                                                                      : ST_RECEIVE_FAILED;
        }
        if (!signatureMatches(block)) {
            reportFinishedFile();
            printMessage(KIND_ERROR, "%s", statusText(ST_COMMUNICATION_FAILED));
            return ST_COMMUNICATION_FAILED;
        }
        const MessageHeader* m = headerOf(block);
        h.code = uint8_t(readField(m->code));
        status->fileSize = readField(m->fileSize);
        readHeaderStamp(block, &status->writeDate, &status->writeTime);
        status->attributes = uint16_t(readField(m->attributes));
        readName(m->subdirectory, sizeof m->subdirectory, h.subdirectory, sizeof h.subdirectory);
        readName(m->fileName, 14, h.fileName, sizeof h.fileName);

        if (h.code == END_OF_TRANSFER) {
            // Every file has its name before the sender hears that the transfer is over.
            reportFinishedFile();
            rc = sendReply(ST_SUCCESS);
            return rc == 0 ? 0 : replyFailed(rc);
        }

        if (finishingMayMatter(h.fileName, h.subdirectory)) reportFinishedFile();
        uint8_t verdict = decide(h, *status, &target, targetPath);
        bool accepted = verdict == ST_FILE_COPIED || verdict == ST_FILE_REPLACED;
        // The file's line is written once the sender has its answer, while its data is on the way.
        rc = sendReply(verdict);
        reportFinishedFile();
        if (rc != 0) {
            showReceived(h, "");
            if (accepted) discardTarget(&target);
            return replyFailed(rc);
        }
        char shown[64];
        snprintf(shown, sizeof shown, " (%s)", statusText(verdict));
        showReceived(h, shown);
        if (accepted) prepareSpareTarget();
        if (accepted) receiveAndFinish(settings.sessionNumber, &target, status, h.subdirectory);
    }
}

}  // namespace

int runReceiver() {
    FileStatus status = {};
    NCB listen = {};
    printMessage(KIND_PLAIN, "\n RECEIVER  (SKIFLINK_ID=%s)", identityOf(RECEIVER));
    osRemoveDeadTempFiles(OS_PATH_AS_GIVEN, settings.pathArg);
    for (;;) {
        uint8_t rc =
            nbListenNoWait(settings.adapter, settings.receiverName, settings.senderName, &listen);
        if (rc != NRC_PENDING) {
            printMessage(KIND_ERROR, "%s RC=x%02X", statusText(ST_LISTEN_FAILED), rc);
            return ST_LISTEN_FAILED;
        }
        printMessage(KIND_PROGRESS, "\nWaiting for files to be sent - Press any key to exit");
        rc = waitForCaller(&listen);
        if (rc == NRC_PENDING) {
            uint8_t cancel = nbCancel(settings.adapter, &listen);
            if (cancel != 0) {
                printMessage(KIND_ERROR, "%s RC=x%02X", statusText(ST_CANCEL_FAILED), cancel);
                return 2;
            }
            if (osKeyWaiting()) return 1;
        } else if (rc != 0) {
            if (osKeyWaiting()) return 1;
        } else {
            takeCallerName(&listen);
            transferTotals = TransferTotals{};
            printMessage(KIND_PROGRESS, "\nFile Transfer Beginning from %s", identityOf(SENDER));
            settings.sessionNumber = listen.ncb_lsn;
            int failed = serveTransfer(&status);
            closeTargetDirectory();
            if (failed > 0) return failed;
            if (failed == 0)
                printMessage(KIND_PLAIN, "\n %8ld file(s) copied. (%ld bytes)",
                             transferTotals.filesCopied, transferTotals.bytesCopied);
            nbHangUp(settings.adapter, settings.sessionNumber);
        }
        if (settings.anySender) {
            copyText(settings.senderName, sizeof settings.senderName, "*");
            settings.senderIdLength = 1;
        }
        if (settings.exitAfterTransfer) return 0;
    }
}
