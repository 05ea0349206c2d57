// The receiver's session: listen, answer every header and the end message, listen again.
#include "receiver/receiverSession.h"

#include <cstdio>
#include <cstring>
#include <deque>

#include "driver/console.h"
#include "driver/progress.h"
#include "driver/terminalOutput.h"
#include "protocol/statusText.h"
#include "driver/totalsLines.h"
#include "netbios/commands.h"
#include "platform/fileInfo.h"
#include "platform/stopSignals.h"
#include "platform/targetFiles.h"
#include "platform/terminal.h"
#include "protocol/dataPhase.h"
#include "protocol/extension.h"
#include "protocol/message.h"
#include "protocol/plainAlias.h"
#include "receiver/betweenMessages.h"
#include "receiver/dataReception.h"
#include "receiver/directoryStamps.h"
#include "receiver/entryArrival.h"
#include "receiver/keyedAnswer.h"
#include "receiver/knownContent.h"
#include "receiver/partialFiles.h"
#include "receiver/verifiedReception.h"

namespace {

constexpr uint32_t LISTEN_POLL_MS = 1000;
// A caller that stayed silent past the NetBIOS service's limit loses its session, not our run.
constexpr int CALLER_SILENT = -1;
constexpr size_t SENDER_SUFFIX_LENGTH = 7;  // "_SKIFMT"

// A file answered while its data is still to come: with an agreed window, the data of the
// open files follows when the window is full, after a large file, a flush or the end message.
struct OpenOffer {
    Offer offer;
    uint8_t verdict;
    TargetFile target;
    KnownContent known;    // what the reply said the receiver holds of it
    TargetProblem problem;  // where and why the system refused it, when it did
    uint8_t entry;          // EntryType: a link or directory, made already, has no data
};

// One transfer on an open session, and what the receiver keeps between its files.
struct Reception {
    Transfer* transfer;
    const ReceiverOptions* options;
    TargetDirectory directory;
    FinishingFiles finishing;
    ExtensionRecord record;      // of the header being answered
    std::deque<OpenOffer> open;  // oldest first
    TargetProblem lastSaid;      // said once per cause, not once per file
    DirectoryStamps stamps;      // of the directories offered as entries, for the end
};

// The kind of the sender's record in a message of length bytes, or 0 without one. A record
// beside plain fields other than those it is written with is none: a plain sender's block may
// hold what looks like one, left there by an earlier message.
int extensionKind(const FileHeader& plain, const uint8_t* block, uint16_t length,
                  ExtensionRecord* record) {
    if (readMessageExtension(block, length, record) != EXT_OK) return 0;
    bool agrees = true;
    if (record->kind == EXT_FILE_HEADER)
        agrees = plainFieldsAgree(plain, *record);
    else if (record->kind == EXT_PROBE || record->kind == EXT_FLUSH)
        agrees = strcmp(plain.fileName, "..") == 0 && plain.subdirectory[0] == '\0';
    return agrees ? record->kind : 0;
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

// The flow this receiver agrees to for what the sender offered in record.
Flow flowFor(const ExtensionRecord& record) {
    return flowWithin(record.features, record.window, record.dataSize);
}

// The flow from the reply to record on: the one agreed, or the one this reply agrees to.
Flow replyFlow(const Transfer* transfer, const ExtensionRecord& record) {
    return transfer->flow.features != 0 ? transfer->flow : flowFor(record);
}

// The reply over the message just received; to an extended sender (record not null) it
// carries the acknowledgement, which tells the sender that its records are read, and agrees to
// the flow it offers: both use it from this reply on. It says what the receiver holds of the
// file (known, when given). A window's replies go out in groups; groupEnds says this one ends
// one.
uint8_t sendReply(Transfer* transfer, uint8_t status, const ExtensionRecord* record,
                  const KnownContent* known = nullptr, bool groupEnds = true) {
    // What came of the files before comes first, as the sender reads it.
    sendUnsentDones(transfer);
    writeControlMessage(transfer->block, status);
    if (!record) return transferSend(transfer, transfer->block, TRANSFER_BLOCK_SIZE);
    Flow flow = replyFlow(transfer, *record);
    ExtensionRecord ack = {};
    ack.kind = EXT_ACKNOWLEDGEMENT;
    ack.features = flow.features;
    ack.window = flow.window;
    ack.dataSize = uint32_t(flow.dataSize);
    if (known) describeKnownContent(*known, &ack);
    size_t end = 0;
    writeMessageExtension(transfer->block, ack, &end);
    bool compact = (flow.features & FEATURE_FLOW) != 0;
    uint16_t length = compact ? uint16_t(end) : TRANSFER_BLOCK_SIZE;
    uint8_t rc =
        transferSend(transfer, transfer->block, length, compact && flow.window > 1 && !groupEnds);
    transfer->flow = flow;
    return rc;
}

int replyFailed(uint8_t rc) {
    printFailure(ST_SEND_FAILED, rc);
    return ST_SEND_FAILED;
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

// What the files accepted and not yet written will take of the target's space: those whose
// data is still to come, and those whose data waits in a block for a worker to write it.
uint64_t bytesInFlight(const Reception* r) {
    uint64_t bytes = 0;
    for (const OpenOffer& o : r->open)
        if (o.verdict == ST_FILE_COPIED || o.verdict == ST_FILE_REPLACED)
            bytes += o.offer.status.fileSize;
    return bytes + bytesWaitingToBeWritten(r->finishing);
}

uint8_t decide(Reception* r, const Offer& offer, bool windowed, bool later, bool mayBeUnchanged,
               TargetFile* target, TargetProblem* problem) {
    const ReceiverOptions& options = *r->options;
    uint16_t attributes = offer.status.attributes;
    bool hidden = (attributes & ATTR_HIDDEN) || hiddenByName(offer);
    if (hidden && !options.hiddenFiles) return ST_REJECTED_HIDDEN;
    if ((attributes & ATTR_SYSTEM) && !options.systemFiles) return ST_REJECTED_SYSTEM;
    return uint8_t(prepareTarget(&r->directory, offer, windowed, target, later, bytesInFlight(r),
                                 mayBeUnchanged, problem));
}

// A link or directory offered as an entry: only after FEATURE_ENTRIES was agreed, so that a
// header never read as one is never taken for an empty file either.
uint8_t decideEntry(Reception* r, const Offer& offer, const ExtensionRecord& record,
                    bool windowed) {
    if (!(replyFlow(r->transfer, record).features & FEATURE_ENTRIES))
        return ST_RECEIVER_OPEN_FAILED;
    const ReceiverOptions& options = *r->options;
    uint16_t attributes = offer.status.attributes;
    if (((attributes & ATTR_HIDDEN) || hiddenByName(offer)) && !options.hiddenFiles)
        return ST_REJECTED_HIDDEN;
    if ((attributes & ATTR_SYSTEM) && !options.systemFiles) return ST_REJECTED_SYSTEM;
    return makeEntry(&r->directory, offer, record, windowed, &r->stamps);
}

// Whether a new file's temporary file may wait until its data has come: one data message
// between peers that check digests, which a worker then makes, writes and names while the
// receiver takes the next one.
bool madeLater(Reception* r, const Offer& offer) {
    const Flow& flow = r->transfer->flow;
    return (flow.features & FEATURE_FLOW) && (flow.features & FEATURE_DIGEST) && flow.window > 1 &&
           offer.status.fileSize <= flow.dataSize && offer.status.fileSize <= LATER_FILE_MAX &&
           haveFinishingBlocks(&r->finishing);
}

// A file whose temporary file waited: its one message is received into a block of its own and
// handed over with it, its line following those of the files before. A damaged one is shown
// and said at once.
void completeLaterOffer(Reception* r, OpenOffer* o) {
    Transfer* transfer = r->transfer;
    uint64_t fileSize = o->offer.status.fileSize;
    char shown[96];
    snprintf(shown, sizeof shown, " (%s)", statusText(o->verdict));
    uint8_t* block = nextFinishingBlock(&r->finishing, &transfer->totals);
    ChunksOutcome chunks = receiveWholeFile(transfer, block, fileSize);
    if (chunks.result == CHUNKS_WHOLE) {
        makeOnWorker(&r->finishing, &o->target, o->offer, fileSize, shown, transfer);
        reportFinishedInTurn(&r->finishing, &transfer->totals);
        return;
    }
    reportFinishedFile(&r->finishing, &transfer->totals);
    showReceived(o->offer, shown);
    finishVerifiedFile(transfer, &r->finishing, &o->target, o->offer, chunks);
}

// An accepted file's data phase between extended peers: first the sender's claim, when the reply
// said what the receiver holds of it, and the receiver's word on it; the line shows what came of
// it. A file
// whose chunks were taken first (taken) has its line and what came of it shown now.
void completeVerifiedOffer(Reception* r, OpenOffer* o, const ChunksOutcome* taken) {
    Transfer* transfer = r->transfer;
    bool windowed = (transfer->flow.features & FEATURE_FLOW) != 0;
    char shown[96];
    snprintf(shown, sizeof shown, " (%s)", statusText(o->verdict));
    if (taken) {
        showReceived(o->offer, shown);
        finishVerifiedFile(transfer, &r->finishing, &o->target, o->offer, *taken);
        return;
    }
    uint8_t word = MATCH_DIFFERS;
    if (o->known.kind != KNOWN_NOTHING) {
        uint8_t rc = receiveClaimAndAnswer(transfer, o->known, o->target.readOnly, &word);
        if (rc != 0) {
            showReceived(o->offer, "");
            printFailure(ST_RECEIVE_FAILED, rc);
            releaseKnownContent(&o->known);
            discardTarget(&o->target);
            return;
        }
    }
    bool same = word == MATCH_SAME;
    if (word == MATCH_DIFFERS_KEPT) {
        // A read-only target is left as it is, and the file refused as it always was.
        snprintf(shown, sizeof shown, " (%s)", statusText(ST_RECEIVER_OPEN_FAILED));
        showReceived(o->offer, shown);
        discardTarget(&o->target);
        return;
    }
    if (!same && o->target.readOnly) {
        // A sender that claimed nothing sends the data, which has nowhere to go.
        showReceived(o->offer, shown);
        discardTarget(&o->target);
        dropVerifiedFile(transfer, o->offer.status.fileSize, 0);
        return;
    }
    if (same && o->known.kind == KNOWN_CANDIDATE) {
        showReceived(o->offer, " (File unchanged)");
        discardTarget(&o->target);
        transfer->totals.filesUnchanged += 1;
        transfer->totals.bytesUnchanged += long(o->offer.status.fileSize);
        queueDone(transfer, OUTCOME_UNCHANGED);
        return;
    }
    bool resume = same && o->known.kind == KNOWN_PARTIAL;
    // Sent from the start, the file makes its partial file of no more use.
    if (!resume && o->known.kind == KNOWN_PARTIAL) osDiscardTempFile(&o->known.partial);
    ChunksOutcome before = {};
    if (resume) {
        uint64_t from = o->known.held;
        snprintf(shown, sizeof shown, " (%s), resumed after %llu bytes", statusText(o->verdict),
                 static_cast<unsigned long long>(from));
        showReceived(o->offer, shown, true);
        if (!resumeIntoPartialFile(&o->target, &o->known.partial, from)) {
            discardTarget(&o->target);
            dropVerifiedFile(transfer, o->offer.status.fileSize, from);
            return;
        }
        before.verified = from;
    } else {
        showReceived(o->offer, shown, true);
    }
    // With a window every header has its temporary file made at once; ahead only in lock-step.
    if (!windowed) prepareSpareTarget(&r->directory);
    receiveVerifiedFile(transfer, &r->finishing, &o->target, o->offer, before);
}

// Where and why the system refused a file, after its line: once for a cause, not for every
// file it refuses.
void sayProblem(Reception* r, const TargetProblem& problem) {
    if (!problem.where[0]) return;
    if (strcmp(problem.where, r->lastSaid.where) == 0 &&
        strcmp(problem.reason, r->lastSaid.reason) == 0)
        return;
    r->lastSaid = problem;
    char where[sizeof problem.where];
    printMessage(KIND_ERROR, "%s: %s", shownName(problem.where, where, sizeof where),
                 problem.reason);
}

// Shows the file's line and, when it was accepted, receives its data and has it finished.
void completeOffer(Reception* r, OpenOffer* o) {
    Transfer* transfer = r->transfer;
    if (o->entry != ENTRY_TYPE_FILE) {
        reportFinishedFile(&r->finishing, &transfer->totals);
        char shown[64];
        snprintf(shown, sizeof shown, " (%s)",
                 entryReplyText(o->entry == ENTRY_TYPE_LINK, o->verdict));
        showReceived(o->offer, shown);
        if (o->verdict == ST_FILE_COPIED || o->verdict == ST_FILE_REPLACED)
            transfer->totals.entriesMade += 1;
        return;
    }
    bool accepted = o->verdict == ST_FILE_COPIED || o->verdict == ST_FILE_REPLACED;
    bool windowed = (transfer->flow.features & FEATURE_FLOW) != 0;
    bool verified = accepted && (transfer->flow.features & FEATURE_DIGEST);
    // A file of one data message is taken first while the one before it gets its name on the
    // worker; its line and any failure follow in their place. What came of the one before is
    // said first all the same.
    bool takenFirst = windowed && accepted && o->known.kind == KNOWN_NOTHING &&
                      o->offer.status.fileSize <= transfer->flow.dataSize;
    if (takenFirst && verified && o->target.temp.fd < 0) {
        completeLaterOffer(r, o);
        return;
    }
    DataOutcome data = {};
    ChunksOutcome chunks = {};
    if (takenFirst && verified)
        chunks = receiveChunks(transfer, o->target.temp.fd, o->offer.status.fileSize, {});
    else if (takenFirst)
        data = receiveFileData(transfer, o->target.temp.fd, o->offer.status.fileSize);
    reportFinishedFile(&r->finishing, &transfer->totals);
    if (verified) {
        completeVerifiedOffer(r, o, takenFirst ? &chunks : nullptr);
        return;
    }
    char shown[64];
    snprintf(shown, sizeof shown, " (%s)", statusText(o->verdict));
    showReceived(o->offer, shown, accepted && !takenFirst);
    if (!accepted) {
        sayProblem(r, o->problem);
        return;
    }
    if (takenFirst) {
        finishReceived(&r->finishing, &o->target, o->offer, data);
        return;
    }
    // With a window every header has its temporary file made at once; ahead only in lock-step.
    if (!windowed) prepareSpareTarget(&r->directory);
    receiveAndFinish(transfer, &r->finishing, &o->target, o->offer);
}

// The data of every open file, in the order of their headers.
void completeOpenOffers(Reception* r) {
    // After a stop the session ends here; what is still open is not kept.
    while (!r->open.empty() && !osStopSignal()) {
        completeOffer(r, &r->open.front());
        r->open.pop_front();
    }
    closeRetiredDirectories(&r->directory);
}

// A session that ended leaves no file half made.
void discardOpenOffers(Reception* r) {
    for (OpenOffer& o : r->open) {
        if (o.entry || (o.verdict != ST_FILE_COPIED && o.verdict != ST_FILE_REPLACED)) continue;
        releaseKnownContent(&o.known);
        discardTarget(&o.target);
    }
    r->open.clear();
}

bool sameTarget(const Offer& a, const Offer& b) {
    return strcmp(a.name, b.name) == 0 && strcmp(a.directory, b.directory) == 0;
}

// A file that an open one in the window will write first exists for the one after it.
bool takenInWindow(const Reception* r, const Offer& offer) {
    for (const OpenOffer& o : r->open)
        if (!o.entry && (o.verdict == ST_FILE_COPIED || o.verdict == ST_FILE_REPLACED) &&
            sameTarget(o.offer, offer))
            return true;
    return false;
}

// Answers one file header; in lock-step its data follows at once, with a window when the
// window says. 0, or the status to end with.
int answerHeader(Reception* r, const Offer& offer, const ExtensionRecord* record) {
    Transfer* transfer = r->transfer;
    bool windowed = (transfer->flow.features & FEATURE_FLOW) != 0;
    // What came of the files finished so far goes out with this answer; those still being
    // finished go on beside it and are said with a later one.
    if (finishingMayMatter(r->finishing, offer.name, offer.directory))
        reportFinishedFile(&r->finishing, &transfer->totals);
    else
        reportFinishedInTurn(&r->finishing, &transfer->totals);
    OpenOffer o = {offer, 0, {}, {}, {}, record ? record->entry : uint8_t(ENTRY_TYPE_FILE)};
    bool later = windowed && madeLater(r, offer);
    uint32_t features = record ? replyFlow(transfer, *record).features : 0;
    bool mayBeUnchanged = (features & FEATURE_UNCHANGED) != 0;
    if (windowed && !r->options->target.replaceFiles && takenInWindow(r, offer))
        o.verdict = ST_FILE_EXISTS;
    else if (o.entry)
        o.verdict = decideEntry(r, offer, *record, windowed);
    else
        o.verdict = decide(r, offer, windowed, later, mayBeUnchanged, &o.target, &o.problem);
    bool accepted = !o.entry && (o.verdict == ST_FILE_COPIED || o.verdict == ST_FILE_REPLACED);
    if (accepted && record)
        lookForKnownContent(o.target, offer, o.verdict, features, transfer->dataBlock,
                            FLOW_DATA_SIZE, &o.known);
    if (accepted && o.target.readOnly && o.known.kind != KNOWN_CANDIDATE) {
        // Not the file already, so not to be replaced: refused as it always was.
        releaseKnownContent(&o.known);
        discardTarget(&o.target);
        o.verdict = ST_RECEIVER_OPEN_FAILED;
        accepted = false;
    }
    uint8_t rc = sendReply(transfer, o.verdict, record, &o.known, endsGroup(r->open.size() + 1));
    if (rc != 0) {
        reportFinishedFile(&r->finishing, &transfer->totals);
        showReceived(offer, "");
        releaseKnownContent(&o.known);
        if (accepted) discardTarget(&o.target);
        return replyFailed(rc);
    }
    if (!windowed) {
        // The file's line is written once the sender has its answer, while its data is on the
        // way.
        completeOffer(r, &o);
        return 0;
    }
    r->open.push_back(o);
    if (r->open.size() >= transfer->flow.window || offer.status.fileSize > FLOW_LARGE_FILE) {
        completeOpenOffers(r);
        return 0;
    }
    // The next header's temporary file is made on the worker while this reply goes out and the
    // next header comes, unless this one's waits for its data: so will the next one's, mostly.
    if (accepted && o.target.temp.fd >= 0) prepareSpareTarget(&r->directory);
    return 0;
}

// The stamps and modes of the directories offered, once nothing more is made in them.
void finishDirectories(Reception* r) {
    if (r->stamps.directories.empty()) return;
    // What was made ahead goes first: nothing more may change a directory after its stamp.
    closeTargetDirectory(&r->directory);
    long failed = 0;
    applyDirectoryStamps(r->options->target.directory, &r->stamps, &failed);
    if (failed > 0) printMessage(KIND_ERROR, "%s", statusText(ST_ATTRIBUTES_NOT_SET));
}

// One transfer on an open session; 0 after the end message, else the status to end with.
int serveTransfer(Reception* r) {
    Transfer* transfer = r->transfer;
    for (;;) {
        if (int stopped = beforeControlMessage(&r->finishing, &transfer->totals)) return stopped;
        uint16_t length = 0;
        uint8_t rc = transferReceive(transfer, transfer->block, TRANSFER_BLOCK_SIZE, &length);
        if (rc != 0) {
            reportFinishedFile(&r->finishing, &transfer->totals);
            printFailure(ST_RECEIVE_FAILED, rc);
            return rc == NRC_TIMED_OUT && !r->options->exitAfterTransfer ? CALLER_SILENT
                                                                         : ST_RECEIVE_FAILED;
        }
        FileHeader h;
        if (decodeFileHeader(transfer->block, &h) != DECODE_OK) {
            reportFinishedFile(&r->finishing, &transfer->totals);
            printMessage(KIND_ERROR, "%s", statusText(ST_COMMUNICATION_FAILED));
            return ST_COMMUNICATION_FAILED;
        }
        if (h.code == END_OF_TRANSFER) {
            completeOpenOffers(r);
            // Every file has its name before the sender hears that the transfer is over, and
            // every directory its stamp.
            reportFinishedFile(&r->finishing, &transfer->totals);
            finishDirectories(r);
            sendUnsentDones(transfer);
            writeControlMessage(transfer->block, ST_SUCCESS);
            bool compact = (transfer->flow.features & FEATURE_FLOW) != 0;
            rc = transferSend(transfer, transfer->block,
                              compact ? uint16_t(sizeof(MessageHeader)) : TRANSFER_BLOCK_SIZE);
            return rc == 0 ? 0 : replyFailed(rc);
        }
        int kind = extensionKind(h, transfer->block, length, &r->record);
        if (kind == EXT_FLUSH && (transfer->flow.features & FEATURE_FLOW)) {
            completeOpenOffers(r);
            continue;
        }
        if (kind == EXT_PROBE) {
            // A question, not a file: refused as every receiver refuses it, and acknowledged.
            reportFinishedFile(&r->finishing, &transfer->totals);
            rc = sendReply(transfer, ST_RECEIVER_OPEN_FAILED, &r->record);
            if (rc != 0) return replyFailed(rc);
            continue;
        }
        const ExtensionRecord* record = kind == EXT_FILE_HEADER ? &r->record : nullptr;
        Offer offer;
        offerOf(h, record, &offer);
        if (int failed = answerHeader(r, offer, record)) return failed;
    }
}

// Serves the caller of a completed LISTEN; 0 when the transfer ended, else the status to end
// the run with.
int serveCaller(Transfer* transfer, const ReceiverOptions& options, const NCB* listen) {
    char caller[NAME_BUFFER_SIZE];
    callerIdentity(listen, caller, sizeof caller);
    transfer->totals = TransferTotals{};
    beginTransferProgress(&transfer->totals);
    printMessage(KIND_PROGRESS, "\nFile Transfer Beginning from %s", caller);
    transfer->session = listen->ncb_lsn;
    transfer->flow = LOCK_STEP;
    Reception r = {transfer, &options, {}, {}, {}, {}, {}, {}};
    r.directory.options = &options.target;
    int failed = answerKeyedCaller(transfer, options.ownIdentity, listen, options.exitAfterTransfer,
                                   terminalOutput());
    if (failed == SERVE_CALLER) failed = serveTransfer(&r);
    endKeyedCaller(transfer, terminalOutput());
    discardOpenOffers(&r);
    reportFinishedFile(&r.finishing, &transfer->totals);
    finishDirectories(&r);
    releaseFinishingFiles(&r.finishing);
    closeTargetDirectory(&r.directory);
    if (failed > 0) return failed;
    if (failed == 0) printTransferTotals(transfer->totals);
    nbHangUp(transfer->adapter, transfer->session);
    return 0;
}

// The listen cycle; 0 with /X after a transfer, else the run's end.
int listenAndServe(Transfer* transfer, const ReceiverOptions& options, ListenWait* listen) {
    for (;;) {
        // A LISTEN for "*" takes any caller, every time: the name of the last one is not kept.
        uint8_t rc = nbListenNoWait(transfer->adapter, options.receiverName, options.senderName,
                                    &listen->ncb, wakeTheWait);
        if (rc != NRC_PENDING) {
            printFailure(ST_LISTEN_FAILED, rc);
            return ST_LISTEN_FAILED;
        }
        printMessage(KIND_PROGRESS, "\nWaiting for files to be sent - Press any key to exit");
        rc = waitForCaller(listen);
        if (rc == NRC_PENDING) {
            uint8_t cancel = nbCancel(transfer->adapter, &listen->ncb);
            if (cancel != 0) {
                printFailure(ST_CANCEL_FAILED, cancel);
                // The LISTEN may still complete and wake the channel: it stays open.
                listen->wake = WakeChannel{-1, -1};
                return 2;
            }
            if (osKeyWaiting() || stoppedWhileWaiting()) return 1;
        } else if (rc != 0) {
            if (osKeyWaiting() || stoppedWhileWaiting()) return 1;
        } else if (int failed = serveCaller(transfer, options, &listen->ncb)) {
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

int runReceiver(Transfer* transfer, const ReceiverOptions& options) {
    printMessage(KIND_PLAIN, "\n RECEIVER  (SKIFLINK_ID=%s)", options.ownIdentity);
    osRemoveDeadTempFiles(OS_PATH_AS_GIVEN, options.target.directory);
    ListenWait listen = {};
    osOpenWakeChannel(&listen.wake);
    int result = listenAndServe(transfer, options, &listen);
    osCloseWakeChannel(&listen.wake);
    return result;
}
