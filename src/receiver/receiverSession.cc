// The receiver's session: listen, answer every header and the end message, listen again.
#include "receiver/receiverSession.h"

#include <cstdio>
#include <cstring>

#include "driver/console.h"
#include "driver/statusText.h"
#include "netbios/commands.h"
#include "platform/fileInfo.h"
#include "platform/terminal.h"
#include "protocol/extension.h"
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
    ExtensionRecord record;  // of the header being answered
    Offer offer;
};

// The kind of the sender's record in a message of length bytes, or 0 without one.
int extensionKind(const uint8_t* block, uint16_t length, ExtensionRecord* record) {
    if (readMessageExtension(block, length, record) != EXT_OK) return 0;
    return record->kind;
}

// The caller's identity for display: its NetBIOS name less the sender suffix. A caller that is
// not a sender of this protocol is shown by its whole name.
void callerIdentity(const NCB* listen, char* identity, size_t cap) {
    char name[NCB_NAME_SIZE + 1] = {};
    memcpy(name, listen->ncb_callname, NCB_NAME_SIZE);
    size_t length = strlen(name);
    if (length >= SENDER_SUFFIX_LENGTH) length -= SENDER_SUFFIX_LENGTH;
    name[length] = '\0';
    shownName(name, identity, cap);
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

// The reply over the message just received; to an extended sender it carries the
// acknowledgement, which tells the sender that its records are read.
uint8_t sendReply(const Transfer* transfer, uint8_t status, bool acknowledge) {
    writeControlMessage(transfer->block, status);
    if (acknowledge) {
        ExtensionRecord ack = {};
        ack.kind = EXT_ACKNOWLEDGEMENT;
        writeMessageExtension(transfer->block, ack);
    }
    return transferSend(transfer, transfer->block, TRANSFER_BLOCK_SIZE);
}

int replyFailed(uint8_t rc) {
    printFailure(ST_SEND_FAILED, rc);
    return ST_SEND_FAILED;
}

// The file's line and the verdict after it, in one message where they fit in one. A plain
// header's subdirectory is shown as the wire has it, "\\" between names; an extended one's as
// Linux holds it, "/" between names, since a "\\" may be part of a name there.
void showReceived(const Offer& offer, const char* verdict) {
    char subdirectory[sizeof offer.directory];
    char name[sizeof offer.name];
    shownName(offer.directory, subdirectory, sizeof subdirectory);
    shownName(offer.name, name, sizeof name);
    if (!offer.extended) toWireSeparators(subdirectory);
    const char* separator = subdirectory[0] ? (offer.extended ? "/" : "\\") : "";
    size_t length = 5 + strlen(subdirectory) + strlen(separator) + strlen(name) + 10;
    if (length + strlen(verdict) < MESSAGE_BUFFER_SIZE) {
        printMessage(KIND_PLAIN, "\nRcv %s%s%s          %s", subdirectory, separator, name,
                     verdict);
        return;
    }
    // A line too long for one message is cut at its end; the verdict follows it all the same.
    printMessage(KIND_PLAIN, "\nRcv %s%s%s          ", subdirectory, separator, name);
    if (verdict[0]) printMessage(KIND_PLAIN, "%s", verdict);
}

// On Linux a name that begins with "." is hidden, whatever the sender's attribute word says: a
// file in such a directory too (".ssh/authorized_keys"). "." and ".." are no names; the name
// check refuses them.
bool hiddenName(const char* name, size_t n) {
    return n > 0 && name[0] == '.' && !(n == 1 || (n == 2 && name[1] == '.'));
}

bool hiddenByName(const Offer& offer) {
    if (hiddenName(offer.name, strlen(offer.name))) return true;
    for (const char* p = offer.directory; *p;) {
        size_t n = strcspn(p, "/");
        if (hiddenName(p, n)) return true;
        p += n;
        if (*p) ++p;
    }
    return false;
}

uint8_t decide(Reception* r, const Offer& offer, TargetFile* target) {
    const ReceiverOptions& options = *r->options;
    uint16_t attributes = offer.status.attributes;
    bool hidden = (attributes & ATTR_HIDDEN) || hiddenByName(offer);
    if (hidden && !options.hiddenFiles) return ST_REJECTED_HIDDEN;
    if ((attributes & ATTR_SYSTEM) && !options.systemFiles) return ST_REJECTED_SYSTEM;
    return uint8_t(prepareTarget(&r->directory, offer, target));
}

// Answers one file header and receives the file's data when it is accepted; 0, or the status
// to end with.
int answerHeader(Reception* r, const Offer& offer) {
    Transfer* transfer = r->transfer;
    if (finishingMayMatter(r->finishing, offer.name, offer.directory))
        reportFinishedFile(&r->finishing, &transfer->totals);
    TargetFile target = {};
    uint8_t verdict = decide(r, offer, &target);
    bool accepted = verdict == ST_FILE_COPIED || verdict == ST_FILE_REPLACED;
    // The file's line is written once the sender has its answer, while its data is on the way.
    uint8_t rc = sendReply(transfer, verdict, offer.extended);
    reportFinishedFile(&r->finishing, &transfer->totals);
    if (rc != 0) {
        showReceived(offer, "");
        if (accepted) discardTarget(&target);
        return replyFailed(rc);
    }
    char shown[64];
    snprintf(shown, sizeof shown, " (%s)", statusText(verdict));
    showReceived(offer, shown);
    if (!accepted) return 0;
    prepareSpareTarget(&r->directory);
    receiveAndFinish(transfer, &r->finishing, &target, offer);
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
            rc = sendReply(transfer, ST_SUCCESS, false);
            return rc == 0 ? 0 : replyFailed(rc);
        }
        int kind = extensionKind(transfer->block, length, &r->record);
        if (kind == EXT_PROBE) {
            // A question, not a file: refused as every receiver refuses it, and acknowledged.
            rc = sendReply(transfer, ST_RECEIVER_OPEN_FAILED, true);
            if (rc != 0) return replyFailed(rc);
            continue;
        }
        offerOf(h, kind == EXT_FILE_HEADER ? &r->record : nullptr, &r->offer);
        if (int failed = answerHeader(r, r->offer)) return failed;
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
    Reception r = {transfer, &options, {}, {}, {}, {}};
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
