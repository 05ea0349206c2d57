// The receiver's session: listen, answer every header and the end message, listen again.
#include "receiver/receiverSession.h"

#include <cstdio>
#include <cstring>

#include "driver/console.h"
#include "driver/statusText.h"
#include "netbios/commands.h"
#include "platform/fileInfo.h"
#include "platform/terminal.h"
#include "protocol/message.h"
#include "receiver/dataReception.h"

namespace {

constexpr uint32_t LISTEN_POLL_MS = 1000;
constexpr size_t SENDER_SUFFIX_LENGTH = 7;  // "_SKIFMT"

// One transfer on an open session, and what the receiver keeps between its files.
struct Reception {
    Transfer* transfer;
    const ReceiverOptions* options;
    TargetDirectory directory;
    FinishingFile finishing;
};

// The caller's identity for display: its NetBIOS name less the sender suffix. A caller that is
// not a sender of this protocol is shown by its whole name.
void callerIdentity(const NCB* listen, char* identity, size_t cap) {
    char name[NCB_NAME_SIZE + 1] = {};
    memcpy(name, listen->ncb_callname, NCB_NAME_SIZE);
    size_t length = strlen(name);
    if (length >= SENDER_SUFFIX_LENGTH) length -= SENDER_SUFFIX_LENGTH;
    name[length] = '\0';
    copyText(identity, cap, name);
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

uint8_t sendReply(const Transfer* transfer, uint8_t status) {
    writeControlMessage(transfer->block, status);
    return transferSend(transfer, transfer->block, TRANSFER_BLOCK_SIZE);
}

int replyFailed(uint8_t rc) {
    printFailure(ST_SEND_FAILED, rc);
    return ST_SEND_FAILED;
}

// The file's line and the verdict after it, in one message where they fit in one. The
// subdirectory is shown as the wire has it, "\" between names.
void showReceived(const FileHeader& h, const char* verdict) {
    char subdirectory[sizeof h.subdirectory];
    copyText(subdirectory, sizeof subdirectory, h.subdirectory);
    toWireSeparators(subdirectory);
    const char* separator = subdirectory[0] ? "\\" : "";
    size_t length = 5 + strlen(subdirectory) + strlen(separator) + strlen(h.fileName) + 10;
    if (length + strlen(verdict) < MESSAGE_BUFFER_SIZE) {
        printMessage(KIND_PLAIN, "\nRcv %s%s%s          %s", subdirectory, separator, h.fileName,
                     verdict);
        return;
    }
    printMessage(KIND_PLAIN, "\nRcv %s%s%s          ", subdirectory, separator, h.fileName);
    if (verdict[0]) printMessage(KIND_PLAIN, "%s", verdict);
}

FileStatus statusOf(const FileHeader& h) {
    FileStatus status = {};
    status.writeDate = h.writeDate;
    status.writeTime = h.writeTime;
    status.fileSize = h.fileSize;
    status.attributes = h.attributes;
    return status;
}

uint8_t decide(Reception* r, const FileHeader& h, TargetFile* target) {
    const ReceiverOptions& options = *r->options;
    if ((h.attributes & ATTR_HIDDEN) && !options.hiddenFiles) return ST_REJECTED_HIDDEN;
    if ((h.attributes & ATTR_SYSTEM) && !options.systemFiles) return ST_REJECTED_SYSTEM;
    return uint8_t(prepareTarget(&r->directory, h.fileName, h.subdirectory, h.fileSize, target));
}

// Answers one file header and receives the file's data when it is accepted; 0, or the status
// to end with.
int answerHeader(Reception* r, const FileHeader& h) {
    Transfer* transfer = r->transfer;
    if (finishingMayMatter(r->finishing, h.fileName, h.subdirectory))
        reportFinishedFile(&r->finishing, &transfer->totals);
    TargetFile target = {};
    uint8_t verdict = decide(r, h, &target);
    bool accepted = verdict == ST_FILE_COPIED || verdict == ST_FILE_REPLACED;
    // The file's line is written once the sender has its answer, while its data is on the way.
    uint8_t rc = sendReply(transfer, verdict);
    reportFinishedFile(&r->finishing, &transfer->totals);
    if (rc != 0) {
        showReceived(h, "");
        if (accepted) discardTarget(&target);
        return replyFailed(rc);
    }
    char shown[64];
    snprintf(shown, sizeof shown, " (%s)", statusText(verdict));
    showReceived(h, shown);
    if (!accepted) return 0;
    prepareSpareTarget(&r->directory);
    FileStatus status = statusOf(h);
    receiveAndFinish(transfer, &r->finishing, &target, &status, h.subdirectory);
    return 0;
}

// One transfer on an open session; 0 after the end message, else the status to end with.
int serveTransfer(Reception* r) {
    Transfer* transfer = r->transfer;
    for (;;) {
        uint16_t length = 0;
        uint8_t rc = transferReceive(transfer, transfer->block, TRANSFER_BLOCK_SIZE, &length);
        if (rc != 0) {
            reportFinishedFile(&r->finishing, &transfer->totals);
            printFailure(ST_RECEIVE_FAILED, rc);
            return ST_RECEIVE_FAILED;
        }
        FileHeader h;
        if (decodeFileHeader(transfer->block, &h) != DECODE_OK) {
            reportFinishedFile(&r->finishing, &transfer->totals);
            printMessage(KIND_ERROR, "%s", statusText(ST_COMMUNICATION_FAILED));
            return ST_COMMUNICATION_FAILED;
        }
        if (h.code == END_OF_TRANSFER) {
            // Every file has its name before the sender hears that the transfer is over.
            reportFinishedFile(&r->finishing, &transfer->totals);
            rc = sendReply(transfer, ST_SUCCESS);
            return rc == 0 ? 0 : replyFailed(rc);
        }
        if (int failed = answerHeader(r, h)) return failed;
    }
}

// Serves the caller of a completed LISTEN; 0 when the transfer ended, else the status to end
// the run with.
int serveCaller(Transfer* transfer, const ReceiverOptions& options, const NCB* listen) {
    char caller[NAME_BUFFER_SIZE];
    callerIdentity(listen, caller, sizeof caller);
    transfer->totals = TransferTotals{};
    printMessage(KIND_PROGRESS, "\nFile Transfer Beginning from %s", caller);
    transfer->session = listen->ncb_lsn;
    Reception r = {transfer, &options, {}, {}};
    r.directory.options = &options.target;
    int failed = serveTransfer(&r);
    closeTargetDirectory(&r.directory);
    if (failed) return failed;
    printMessage(KIND_PLAIN, "\n %8ld file(s) copied. (%ld bytes)", transfer->totals.filesCopied,
                 transfer->totals.bytesCopied);
    nbHangUp(transfer->adapter, transfer->session);
    return 0;
}

}  // namespace

int runReceiver(Transfer* transfer, const ReceiverOptions& options) {
    NCB listen = {};
    printMessage(KIND_PLAIN, "\n RECEIVER  (SKIFLINK_ID=%s)", options.ownIdentity);
    for (;;) {
        // A LISTEN for "*" takes any caller, every time: the name of the last one is not kept.
        uint8_t rc =
            nbListenNoWait(transfer->adapter, options.receiverName, options.senderName, &listen);
        if (rc != NRC_PENDING) {
            printFailure(ST_LISTEN_FAILED, rc);
            return ST_LISTEN_FAILED;
        }
        printMessage(KIND_PROGRESS, "\nWaiting for files to be sent - Press any key to exit");
        rc = waitForCaller(&listen);
        if (rc == NRC_PENDING) {
            uint8_t cancel = nbCancel(transfer->adapter, &listen);
            if (cancel != 0) {
                printFailure(ST_CANCEL_FAILED, cancel);
                return 2;
            }
            if (osKeyWaiting()) return 1;
        } else if (rc != 0) {
            if (osKeyWaiting()) return 1;
        } else if (int failed = serveCaller(transfer, options, &listen)) {
            return failed;
        }
        if (options.exitAfterTransfer) return 0;
    }
}
