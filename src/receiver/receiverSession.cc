// The receiver's session: listen, answer every header and the end message, listen again. It
// ties the stages together: a message read (inbound), the file decided (verdict) and answered,
// its data when the window says (window, completion), what came of it in turn (ledger).
#include "receiver/receiverSession.h"

#include <cstring>

#include "netbios/commands.h"
#include "platform/stopSignals.h"
#include "platform/targetFiles.h"
#include "platform/terminal.h"
#include "protocol/statusText.h"
#include "receiver/completion.h"
#include "receiver/credit.h"
#include "receiver/dataIn.h"
#include "receiver/inbound.h"
#include "receiver/keyedAnswer.h"
#include "receiver/reception.h"
#include "receiver/verdict.h"
#include "report/shownName.h"
#include "report/totalsLines.h"

namespace {

constexpr uint32_t LISTEN_POLL_MS = 1000;
constexpr size_t SENDER_SUFFIX_LENGTH = 7;  // "_SKIFMT"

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

// The pending LISTEN, and the channel on which its completion wakes the wait at once.
struct ListenWait {
    NCB ncb;  // first, so that the POST routine finds the channel from the NCB
    WakeChannel wake;
};

void wakeTheWait(NCB* ncb) {
    osWake(&reinterpret_cast<ListenWait*>(ncb)->wake);
}

// Waits for the LISTEN to complete or a key; returns the LISTEN's return code as it stands.
// Besides the wake, it looks once a second.
uint8_t waitForCaller(ListenWait* listen) {
    osBeginKeyMode();
    uint8_t rc;
    while ((rc = ncbLoadRetcode(&listen->ncb)) == NRC_PENDING) {
        if (osKeyWaiting() || osStopSignal()) break;
        osWaitForKeyOrWake(&listen->wake, LISTEN_POLL_MS);
    }
    osEndKeyMode();
    return rc;
}

// At the end of a wait for a caller: true when a stop signal ended it, after the stop line.
bool stoppedWhileWaiting(const SessionOutput& out) {
    if (osStopSignal() == 0) return false;
    sayStopped(out);
    return true;
}

// The reply over the message just received; to an extended sender (record not null) it
// carries the acknowledgement, which tells the sender that its records are read, and agrees to
// the flow it offers: both use it from this reply on, and the one that agrees to the credit
// flow carries the first grant. It says what the receiver holds of the file (known, when
// given), or that the data that came first is what it holds (seenSame). A window's replies go
// out in groups; groupEnds says this one ends one.
uint8_t sendReply(Reception* r, uint8_t status, const ExtensionRecord* record,
                  const KnownContent* known = nullptr, bool groupEnds = true,
                  bool seenSame = false) {
    Transfer* transfer = r->transfer;
    writeControlMessage(transfer->block, status);
    if (!record) return sendAnswer(transfer, transfer->block, TRANSFER_BLOCK_SIZE);
    Flow flow = replyFlow(transfer, *record);
    ExtensionRecord ack = {};
    ack.kind = EXT_ACKNOWLEDGEMENT;
    ack.features = flow.features;
    ack.window = flow.window;
    ack.dataSize = uint32_t(flow.dataSize);
    bool creditBegins = transfer->flow.features == 0 && onCredit(flow);
    if (creditBegins) {
        ack.credit.hasGrant = true;
        ack.credit.grant = FIRST_GRANT;
    }
    ack.credit.seenSame = seenSame;
    if (known) describeKnownContent(*known, &ack);
    size_t end = 0;
    // An acknowledgement's few fields always fit the block: nothing to fail.
    writeMessageExtension(transfer->block, ack, &end);
    bool compact = compactMessages(flow);
    uint16_t length = compact ? uint16_t(end) : TRANSFER_BLOCK_SIZE;
    uint8_t rc =
        sendAnswer(transfer, transfer->block, length, compact && !inLockStep(flow) && !groupEnds);
    transfer->flow = flow;
    if (creditBegins) startCredit(r);
    return rc;
}

int replyFailed(const SessionOutput& out, uint8_t rc) {
    sayFailure(out, ST_SEND_FAILED, rc);
    return ST_SEND_FAILED;
}

// A message out of step: nothing can follow in step.
int outOfStepHere(Reception* r) {
    settleFinished(&r->ledger, Settle::all);
    say(*r->out, KIND_ERROR, "%s", statusText(ST_COMMUNICATION_FAILED));
    return ST_COMMUNICATION_FAILED;
}

// The end of a RECEIVE that failed: a sender silent for the receive limit leaves the receiver
// listening for the next one.
int receiveEnds(const Reception* r, uint8_t rc) {
    return rc == NRC_TIMED_OUT && !r->options->exitAfterTransfer ? CALLER_SILENT
                                                                 : ST_RECEIVE_FAILED;
}

int receiveFailed(Reception* r, uint8_t rc) {
    settleFinished(&r->ledger, Settle::all);
    sayFailure(*r->out, ST_RECEIVE_FAILED, rc);
    return receiveEnds(r, rc);
}

// On credit, a small file the target may hold: its one message, right behind its header, is
// read before the reply, which then says whether it is what the target holds. A read-only
// target that differs is refused as it always was. 0, or the status to end with.
int takeDataFirst(Reception* r, Arrival* a) {
    Transfer* transfer = r->transfer;
    uint64_t size = a->offer.status.fileSize;
    if (!takeCreditData(r, smallFileBytes(size))) return outOfStepHere(r);
    // The data block holds the data until it is written: what is held for the sender goes now.
    sendUnsentDones(transfer);
    DataOutcome data = receiveWholeFile(transfer, transfer->dataBlock, size);
    if (data.result == DataResult::broken) return receiveFailed(r, data.rc);
    Digest sent = {};
    memcpy(sent.bytes, transfer->dataBlock + size, DIGEST_SIZE);
    a->cameFirst = true;
    a->cameWhole = data.result == DataResult::whole;
    a->cameSame = a->cameWhole && sameDigest(sent, a->known.digest);
    releaseKnownContent(&a->known);
    a->known.kind = KNOWN_NOTHING;
    if (!a->cameSame && a->target.readOnly) {
        discardTarget(&a->target);
        a->verdict = ST_RECEIVER_OPEN_FAILED;
    }
    return 0;
}

// On credit, what the sender sends right behind a header once it has been answered: a small
// file's one message, dropped when the file was refused, and taken into its temporary file
// when a large file ahead still waits for its data; otherwise it is read where the file is
// completed. A large accepted file's data comes later, behind its marker. 0, or the status to
// end with.
int afterCreditReply(Reception* r, Arrival* a) {
    uint64_t size = a->offer.status.fileSize;
    bool file = a->entry == ENTRY_TYPE_FILE;
    // Behind a large file it settles once reported, so that the files held in the window stay
    // within the files granted.
    if ((!file || !accepted(a->verdict)) && !a->behind) settledWithReply(r);
    if (!file || !smallFile(size, r->transfer->flow.dataSize)) return 0;
    uint8_t rc = 0;
    CreditRead read = CreditRead::OK;
    if (!a->cameFirst && !accepted(a->verdict))
        read = dropSmallData(r, size, &rc);
    else if (!a->cameFirst && !takeCreditData(r, smallFileBytes(size)))
        read = CreditRead::OUT_OF_STEP;
    if (read == CreditRead::BROKEN) return receiveFailed(r, rc);
    if (read == CreditRead::OUT_OF_STEP) return outOfStepHere(r);
    if (a->plan.how == Completion::takenBehind) {
        takeBehind(r, a);
        if (a->taken.result == DataResult::broken) return receiveFailed(r, a->taken.rc);
    }
    return 0;
}

// Before each control message: none on a sealed session whose data broke; the transfer's
// progress so far; when a stop signal came, the files being finished get their names and are
// reported, the stop line follows, and the result is 1, the code of a key. Otherwise 0.
int beforeControlMessage(Reception* r) {
    if (r->dataBroke) return receiveEnds(r, r->dataBroke);
    if (osStopSignal() == 0) {
        r->out->transferShown(r->out->context);
        return 0;
    }
    settleFinished(&r->ledger, Settle::all);
    sayStopped(*r->out);
    return 1;
}

// On credit, a marker where a header may come: it must be the one the oldest open file waits
// for. 0, or the status to end with.
int markerIn(Reception* r, const ExtensionRecord& record) {
    if (!markerExpected(r->window, record.credit.fileNumber, record.credit.dataFrom))
        return outOfStepHere(r);
    DataOutcome data = takeMarker(r);
    if (data.result == DataResult::broken) {
        // Said where the data broke.
        settleFinished(&r->ledger, Settle::all);
        return receiveEnds(r, data.rc);
    }
    if (data.result == DataResult::stopped) return beforeControlMessage(r);
    return 0;
}

// Answers one file header; in lock-step its data follows at once, with a window when the
// window says, on credit at once. 0, or the status to end with.
int answerHeader(Reception* r, const Offer& offer, const ExtensionRecord* record) {
    Transfer* transfer = r->transfer;
    // The window opens with the next header after the reply that agrees to it, and so does the
    // credit.
    bool inWindow = windowed(transfer->flow);
    bool credit = onCredit(transfer->flow);
    if (credit && (!takeCreditHeader(r) || r->window.open.size() >= CREDIT_WINDOW))
        return outOfStepHere(r);
    // What came of the files finished so far goes out with this answer; those still being
    // finished go on beside it and are said with a later one. One that may hold this name, or
    // a directory that may close, is waited for.
    bool mayMatter = finishingMayMatter(r->finishing, offer.name, offer.directory);
    settleFinished(&r->ledger, mayMatter ? Settle::all : Settle::inTurn);
    // In a window the file is held there from its header on; in lock-step only here.
    Arrival held;
    Arrival* a = inWindow ? &r->window.open.emplace_back() : &held;
    decideArrival(r, offer, record, a);
    a->number = r->credit.credit.headersReceived;
    a->behind = largeAhead(r->window, transfer->flow);
    bool small = credit && a->entry == ENTRY_TYPE_FILE &&
                 smallFile(offer.status.fileSize, transfer->flow.dataSize);
    if (small && a->known.kind == KNOWN_PARTIAL) {
        // Sent whole, it makes its partial file of no more use.
        osDiscardTempFile(&a->known.partial);
        releaseKnownContent(&a->known);
        a->known.kind = KNOWN_NOTHING;
    }
    if (small && a->known.kind == KNOWN_CANDIDATE) {
        if (int failed = takeDataFirst(r, a)) {
            discardTarget(&a->target);
            r->window.open.pop_back();
            return failed;
        }
    }
    size_t opened = r->window.open.size() + (inWindow ? 0 : 1);
    uint8_t rc = sendReply(r, a->verdict, record, &a->known, endsGroup(opened), a->cameSame);
    if (rc != 0) {
        settleFinished(&r->ledger, Settle::all);
        showReceived(*r->out, offer, "");
        releaseKnownContent(&a->known);
        if (!a->entry && accepted(a->verdict)) discardTarget(&a->target);
        if (inWindow) r->window.open.pop_back();
        return replyFailed(*r->out, rc);
    }
    a->plan = planFor(*a, transfer->flow);
    if (!inWindow) {
        // The file's line is written once the sender has its answer, while its data is on the
        // way.
        completeArrival(r, a);
        return 0;
    }
    if (credit) {
        if (a->behind) return afterCreditReply(r, a);
        if (int failed = afterCreditReply(r, a)) return failed;
        reportReady(r);
        return 0;
    }
    if (dataDue(transfer->flow, WindowEvent::header, r->window.open.size(),
                offer.status.fileSize)) {
        completeOpenArrivals(r);
        return 0;
    }
    // The next header's temporary file is made on the worker while this reply goes out and the
    // next header comes, unless this one's waits for its data: so will the next one's, mostly.
    if (!a->entry && accepted(a->verdict) && a->target.temp.fd >= 0)
        prepareSpareTarget(&r->directory);
    return 0;
}

// The stamps and modes of the directories offered, once nothing more is made in them.
void finishDirectories(Reception* r) {
    if (r->stamps.directories.empty()) return;
    // What was made ahead goes first: nothing more may change a directory after its stamp.
    closeTargetDirectory(&r->directory);
    long failed = 0;
    applyDirectoryStamps(r->options->target.directory, &r->stamps, &failed);
    if (failed > 0) say(*r->out, KIND_ERROR, "%s", statusText(ST_ATTRIBUTES_NOT_SET));
}

// The end message: every file has its name before the sender hears that the transfer is over,
// and every directory its stamp.
int answerEnd(Reception* r) {
    Transfer* transfer = r->transfer;
    // On credit the data of large files may follow the end message, each behind its marker.
    while (onCredit(transfer->flow) && !r->window.open.empty()) {
        uint16_t length = 0;
        uint8_t rc = transferReceive(transfer, transfer->block, TRANSFER_BLOCK_SIZE, &length);
        if (rc != 0) return receiveFailed(r, rc);
        Inbound in;
        readInbound(transfer->block, length, true, &in);
        if (in.kind != InboundKind::marker) return outOfStepHere(r);
        if (int failed = markerIn(r, in.record)) return failed;
    }
    completeOpenArrivals(r);
    if (r->dataBroke) return receiveEnds(r, r->dataBroke);
    settleFinished(&r->ledger, Settle::all);
    finishDirectories(r);
    writeControlMessage(transfer->block, ST_SUCCESS);
    uint16_t length =
        compactMessages(transfer->flow) ? uint16_t(sizeof(MessageHeader)) : TRANSFER_BLOCK_SIZE;
    uint8_t rc = sendAnswer(transfer, transfer->block, length);
    return rc == 0 ? 0 : replyFailed(*r->out, rc);
}

// One transfer on an open session; 0 after the end message, else the status to end with.
int serveTransfer(Reception* r) {
    Transfer* transfer = r->transfer;
    const SessionOutput& out = *r->out;
    Inbound in;
    for (;;) {
        if (int stopped = beforeControlMessage(r)) return stopped;
        uint8_t rc = grantIfDue(r);
        if (rc != 0) return replyFailed(out, rc);
        uint16_t length = 0;
        rc = transferReceive(transfer, transfer->block, TRANSFER_BLOCK_SIZE, &length);
        if (rc != 0) return receiveFailed(r, rc);
        readInbound(transfer->block, length, compactMessages(transfer->flow), &in);
        switch (in.kind) {
            case InboundKind::bad:
                return outOfStepHere(r);
            case InboundKind::end:
                return answerEnd(r);
            case InboundKind::flush:
                completeOpenArrivals(r);
                continue;
            case InboundKind::probe:
                // A question, not a file: refused as every receiver refuses it, and
                // acknowledged.
                settleFinished(&r->ledger, Settle::all);
                rc = sendReply(r, ST_RECEIVER_OPEN_FAILED, &in.record);
                if (rc != 0) return replyFailed(out, rc);
                // A keyed sender that finds no key here sends nothing more.
                if (in.record.hasKeyShare && !transfer->keyed) return KEY_WANTED;
                continue;
            case InboundKind::marker:
                // Without the credit flow it is a header of "..", refused as every one is.
                if (!onCredit(transfer->flow)) break;
                if (int failed = markerIn(r, in.record)) return failed;
                continue;
            case InboundKind::header:
                break;
        }
        const ExtensionRecord* record = in.extended ? &in.record : nullptr;
        Offer offer;
        offerOf(in.plain, record, &offer);
        if (int failed = answerHeader(r, offer, record)) return failed;
    }
}

// Serves the caller of a completed LISTEN; 0 when the transfer ended, else the status to end
// the run with.
int serveCaller(Transfer* transfer, const ReceiverOptions& options, const SessionOutput& out,
                const NCB* listen) {
    char caller[NAME_BUFFER_SIZE];
    callerIdentity(listen, caller, sizeof caller);
    transfer->session = listen->ncb_lsn;
    int failed = serveConnected(transfer, options, out, caller, listen);
    if (failed > 0) return failed;
    nbHangUp(transfer->adapter, transfer->session);
    return 0;
}

// The listen cycle; 0 with /X after a transfer, else the run's end.
int listenAndServe(Transfer* transfer, const ReceiverOptions& options, const SessionOutput& out,
                   ListenWait* listen) {
    for (;;) {
        // A LISTEN for "*" takes any caller, every time: the name of the last one is not kept.
        uint8_t rc = nbListenNoWait(transfer->adapter, options.receiverName, options.senderName,
                                    &listen->ncb, wakeTheWait);
        if (rc != NRC_PENDING) {
            sayFailure(out, ST_LISTEN_FAILED, rc);
            return ST_LISTEN_FAILED;
        }
        say(out, KIND_PROGRESS, "\nWaiting for files to be sent - Press any key to exit");
        rc = waitForCaller(listen);
        if (rc == NRC_PENDING) {
            uint8_t cancel = nbCancel(transfer->adapter, &listen->ncb);
            if (cancel != 0) {
                sayFailure(out, ST_CANCEL_FAILED, cancel);
                // The LISTEN may still complete and wake the channel: it stays open.
                listen->wake = WakeChannel{-1, -1};
                return 2;
            }
            if (osKeyWaiting() || stoppedWhileWaiting(out)) return 1;
        } else if (rc != 0) {
            if (osKeyWaiting() || stoppedWhileWaiting(out)) return 1;
        } else if (int failed = serveCaller(transfer, options, out, &listen->ncb)) {
            bool broken = failed == ST_SEND_FAILED || failed == ST_RECEIVE_FAILED ||
                          failed == ST_COMMUNICATION_FAILED;
            if (!broken || !options.keepServing || options.exitAfterTransfer) return failed;
            // Reported already; one sender's break leaves the next ones served.
            nbHangUp(transfer->adapter, transfer->session);
        }
        if (options.exitAfterTransfer) return 0;
    }
}

}  // namespace

int serveConnected(Transfer* transfer, const ReceiverOptions& options, const SessionOutput& out,
                   const char* caller, const NCB* listen) {
    transfer->totals = TransferTotals{};
    out.transferBegins(out.context, &transfer->totals);
    say(out, KIND_PROGRESS, "\nFile Transfer Beginning from %s", caller);
    transfer->flow = LOCK_STEP;
    Reception r = {transfer, &options, &out, {}, {}, {}, {}, {}, {}};
    r.directory.options = &options.target;
    r.ledger = Ledger{transfer, &out, &r.finishing, {}};
    int failed = SERVE_CALLER;
    if (listen)
        failed = answerKeyedCaller(transfer, options.ownIdentity, listen, options.exitAfterTransfer,
                                   out);
    if (failed == SERVE_CALLER) failed = serveTransfer(&r);
    if (failed == KEY_WANTED) failed = refuseKeyedSender(caller, options.exitAfterTransfer, out);
    endKeyedCaller(transfer, out);
    discardOpenArrivals(&r);
    releaseMakingAhead(&r.ahead);
    settleFinished(&r.ledger, Settle::all);
    finishDirectories(&r);
    releaseFinishingFiles(&r.finishing);
    closeTargetDirectory(&r.directory);
    if (failed == 0) sayTransferTotals(out, transfer->totals);
    return failed;
}

int runReceiver(Transfer* transfer, const ReceiverOptions& options, const SessionOutput& out) {
    say(out, KIND_PLAIN, "\n RECEIVER  (SKIFLINK_ID=%s)", options.ownIdentity);
    osRemoveDeadTempFiles(OS_PATH_AS_GIVEN, options.target.directory);
    ListenWait listen = {};
    osOpenWakeChannel(&listen.wake);
    int result = listenAndServe(transfer, options, out, &listen);
    osCloseWakeChannel(&listen.wake);
    return result;
}
