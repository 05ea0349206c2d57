// The sender's sequence of messages and lines.
#include "sender/order.h"

#include "netbios/commands.h"
#include "platform/fileInfo.h"
#include "platform/stopSignals.h"
#include "protocol/statusText.h"
#include "sender/answers.h"
#include "sender/dataOut.h"
#include "sender/ledger.h"
#include "sender/prepare.h"
#include "sender/sendFailures.h"
#include "sender/window.h"

namespace {

// A probe's exchange: the whole block out, the reply in. False after a failure (said).
bool exchangeControlMessage(Sending* sending, uint16_t* length) {
    Transfer* transfer = sending->transfer;
    uint8_t rc = transferSend(transfer, transfer->block, TRANSFER_BLOCK_SIZE);
    if (rc != 0) {
        sendFailed(*sending, rc);
        return false;
    }
    rc = transferReceive(transfer, transfer->block, TRANSFER_BLOCK_SIZE, length);
    if (rc != 0) replyLost(*sending, rc);
    return rc == 0;
}

// Asks what the receiver is before a file that only an extended one can take: a placeholder
// header whose reply an extended receiver acknowledges. False after a failure (said).
bool probeReceiver(Sending* sending) {
    Transfer* transfer = sending->transfer;
    uint8_t* block = transfer->block;
    writePlaceholder(block, EXT_PROBE);
    uint16_t length = 0;
    if (!exchangeControlMessage(sending, &length)) return false;
    learnReceiver(sending, block, length);
    uint32_t verdict = replyCode(block);
    if (verdict != ST_FILE_COPIED && verdict != ST_FILE_REPLACED) return true;
    // A peer that takes the probe for a file expects its data: a plain one, the one message of
    // an empty file; an extended one has refused it always, and is out of step.
    if (sending->receiver == ReceiverKind::EXTENDED) {
        outOfStep(*sending);
        return false;
    }
    uint8_t rc = transferSend(transfer, block, 0);
    if (rc != 0) sendFailed(*sending, rc);
    return rc == 0;
}

// With a window, the receiver expects data only where the window says it comes: a flush tells
// it that the data of every open file follows now.
void flushWindow(Sending* sending) {
    Transfer* transfer = sending->transfer;
    if (!flushDue(transfer->flow, sending->open.size())) return;
    size_t end = writePlaceholder(transfer->block, EXT_FLUSH);
    uint8_t rc = transferSend(transfer, transfer->block, controlLength(transfer->flow, end), true);
    if (rc != 0) {
        // Nothing more can go; the open files show their lines and fail in turn.
        sendFailed(*sending, rc);
        nbHangUp(transfer->adapter, transfer->session);
    }
}

// On credit, a file refused or an entry answered no longer counts against the files open.
void settledOnCredit(Sending* sending, const OutgoingFile& file) {
    if (file.onCredit) settledAtSender(&sending->credit);
}

// On credit, an accepted small file whose data went behind its header: its verdict, or that
// the target holds it already; the outcome follows.
bool smallFileAnswered(Sending* sending, OutgoingFile* file) {
    if (file->seenSame) {
        showAfterFileLine(*sending->out, file, " (File unchanged)");
        heldAlready(sending, std::move(*file));
        return true;
    }
    showVerdict(*sending, file, 0, false);
    if (file->readBroke) {
        readFailed(*sending, file);
        return false;
    }
    if (file->grew) sayFileGrew(*sending->out, file->fileSize);
    dataSent(sending, std::move(*file));
    return true;
}

// The oldest open file: its reply, its line and verdict, and its data when it is accepted.
// False after a failure (said).
bool finishFile(Sending* sending, OutgoingFile* file) {
    uint8_t rc = 0;
    AnswerStatus status = readReply(sending, file, &rc);
    if (status != AnswerStatus::READ) {
        announceOnce(*sending->out, file);
        closeFile(file);
        answerFailed(*sending, status, rc);
        return false;
    }
    if (file->entry != ENTRY_TYPE_FILE) {
        showEntryVerdict(sending, file);
        settledOnCredit(sending, *file);
        return true;
    }
    if (file->verdict != ST_FILE_COPIED && file->verdict != ST_FILE_REPLACED) {
        showVerdict(*sending, file, 0, false);
        closeFile(file);
        settledOnCredit(sending, *file);
        return true;
    }
    if (file->dataGone || file->readBroke) return smallFileAnswered(sending, file);
    if (file->onCredit && !file->claimGone) {
        uint8_t rc = sendMarker(sending, *file, 0);
        if (rc != 0) {
            showVerdict(*sending, file, 0, false);
            closeFile(file);
            sendFailed(*sending, rc);
            return false;
        }
    }
    switch (sendData(sending, file)) {
        case DataEnd::SENT:
            dataSent(sending, std::move(*file));
            return true;
        case DataEnd::HELD:
            heldAlready(sending, std::move(*file));
            return true;
        case DataEnd::REFUSED:
            closeFile(file);
            settledOnCredit(sending, *file);
            return true;
        case DataEnd::BROKEN:
            return false;
    }
    return false;
}

// Every open file, oldest first; their data follows in that order. False when one failed.
bool finishEveryOpenFile(Sending* sending) {
    bool ok = true;
    while (!sending->open.empty()) {
        if (!finishFile(sending, &sending->open.front())) ok = false;
        sending->open.pop_front();
    }
    return ok;
}

// Whether the file is an accepted large one on credit, whose data waits for its verdict.
bool largeAccepted(const OutgoingFile& file) {
    return file.onCredit && file.entry == ENTRY_TYPE_FILE && !file.dataGone && !file.readBroke &&
           (file.verdict == ST_FILE_COPIED || file.verdict == ST_FILE_REPLACED);
}

// Whether a large file whose data has not gone is open: it holds the files behind it open on
// the receiver.
bool largeOpen(const Sending& sending) {
    for (const OutgoingFile& file : sending.open)
        if (file.entry == ENTRY_TYPE_FILE && !smallFile(file.fileSize, sending.transfer->flow.dataSize))
            return true;
    return false;
}

// On credit: the open files whose turn has come, oldest first, each finished with its line; an
// accepted large one's marker, claim and data go as soon as its verdict is in, before any
// further header. It stops at a file whose reply, or word on its claim, is still to come. False
// after a failure (said, the open files finished in turn).
bool advanceOnCredit(Sending* sending) {
    while (!sending->open.empty()) {
        OutgoingFile* file = &sending->open.front();
        OldestTurn turn = oldestTurn({file->answered, file->awaitsWord, largeAccepted(*file),
                                      file->claimDue, file->claimGone});
        if (turn == OldestTurn::WAITS) return true;
        bool ok = true;
        if (turn == OldestTurn::CLAIM) {
            ok = sendMarkerAndClaim(sending, file);
            if (ok && file->awaitsWord) return true;
        }
        if (ok) ok = finishFile(sending, file);
        sending->open.pop_front();
        if (!ok) {
            finishEveryOpenFile(sending);
            return false;
        }
    }
    return true;
}

// On credit, with no room for the next header: one message the receiver owes (a reply, the word
// on a claim, or with none open a done message or a grant), then the files it lets go on. False
// after a failure (said), when the open files are finished in turn.
bool readOwed(Sending* sending) {
    uint8_t rc = 0;
    if (sending->open.empty()) {
        AnswerStatus status = readAside(sending, &rc);
        if (status == AnswerStatus::READ) return true;
        answerFailed(*sending, status, rc);
        return false;
    }
    AnswerStatus status = readOnCredit(sending, &rc);
    if (status == AnswerStatus::READ) return advanceOnCredit(sending);
    OutgoingFile* file = &sending->open.front();
    announceOnce(*sending->out, file);
    closeFile(file);
    answerFailed(*sending, status, rc);
    sending->open.pop_front();
    finishEveryOpenFile(sending);
    return false;
}

// On credit: the header goes once the credit has room, a small file's data right behind it; a
// large file's data waits for its verdict, and the headers behind it go on meanwhile. False
// after a failure (said).
bool sendOnCredit(Sending* sending, OutgoingFile&& file, const Prepared& p, const char* path) {
    Transfer* transfer = sending->transfer;
    const Flow& flow = transfer->flow;
    bool small = file.entry == ENTRY_TYPE_FILE && smallFile(file.fileSize, flow.dataSize);
    uint64_t bytes = small ? smallFileBytes(file.fileSize) : 0;
    // After a failure the header is tried all the same: the session is over, and it says so.
    bool ok = advanceOnCredit(sending);
    while (ok && (!creditRoom(sending->credit, bytes) ||
                  (sending->open.size() >= CREDIT_WINDOW && largeOpen(*sending))))
        ok = readOwed(sending);
    uint16_t length = small ? readSmallFile(&file, transfer->dataBlock) : 0;
    uint8_t rc = transferSend(transfer, transfer->headerBlock, controlLength(flow, p.recordEnd),
                              true);
    sentHeader(&sending->credit, bytes);
    file.onCredit = true;
    file.number = sending->credit.headersSent;
    if (rc == 0 && small && !file.readBroke) {
        // Groups of files go out together, as a window's do.
        rc = transferSend(transfer, transfer->dataBlock, length, !endsGroup(file.number));
        file.dataGone = true;
    }
    if (rc != 0) {
        closeFile(&file);
        finishOpenFiles(sending);
        announce(*sending->out, path);
        sendFailed(*sending, rc);
        return false;
    }
    sending->open.push_back(std::move(file));
    // The receiver waits for data that cannot come: what it said of the files before is read,
    // and the session ends at this one.
    if (sending->open.back().readBroke) return finishEveryOpenFile(sending);
    return true;
}

// In lock-step, once the file before is done: true when a stop signal came; nothing of this
// file is sent or shown.
bool stopBeforeFile() {
    return osStopSignal() != 0;
}

}  // namespace

void finishOpenFiles(Sending* sending) {
    flushWindow(sending);
    finishEveryOpenFile(sending);
}

void finishSpecification(Sending* sending) {
    if (inLockStep(sending->transfer->flow)) finishEveryOpenFile(sending);
}

bool learnReceiverKind(Sending* sending) {
    if (sending->receiver == ReceiverKind::UNKNOWN) finishOpenFiles(sending);
    return sending->receiver != ReceiverKind::UNKNOWN || probeReceiver(sending);
}

bool sendOneFile(Sending* sending, const char* path, uint8_t entry, FindEntry* found) {
    Transfer* transfer = sending->transfer;
    const SessionOutput& out = *sending->out;
    sending->selected += 1;
    OutgoingFile file;
    const FileStatus* known = nullptr;
    if (found && found->fd >= 0) {
        file.descriptor.fd = handOverDescriptor(&found->fd);
        known = &found->status;
    }
    Prepared p = {};
    if (inLockStep(transfer->flow)) {
        bool ahead = looksAhead(!sending->open.empty(),
                                sending->open.empty() ? 0 : sending->open.front().fileSize);
        if (ahead) p = prepareFile(sending, path, entry, &file, known);
        finishEveryOpenFile(sending);
        if (stopBeforeFile()) return true;
        if (!ahead) p = prepareFile(sending, path, entry, &file, known);
    } else {
        p = prepareFile(sending, path, entry, &file, known);
    }
    if (!p.ready) {
        finishOpenFiles(sending);
        sayUnprepared(out, path, p.why);
        return false;
    }
    bool announced = lineWithHeader(transfer->flow);
    if (announced) announce(out, path);
    if (!p.plainFits && sending->receiver != ReceiverKind::EXTENDED) {
        // Not yet known to be extended: in lock-step, with no file open.
        if (sending->receiver == ReceiverKind::UNKNOWN && !probeReceiver(sending)) return false;
        if (sending->receiver != ReceiverKind::EXTENDED) {
            sayUnsendable(out, p.tooBigForPlain ? "File of 1,000,000,000 bytes or more, for a "
                                                  "receiver of the plain transfer only"
                                                : "Directory too long for a receiver of the "
                                                  "plain transfer only");
            return false;
        }
    }
    // What the probe's reply agreed to holds for this header already.
    const Flow& flow = transfer->flow;
    if (onCredit(flow)) return sendOnCredit(sending, std::move(file), p, path);
    uint8_t rc = transferSend(transfer, transfer->headerBlock, controlLength(flow, p.recordEnd),
                              headerWithNext(flow, sending->open.size() + 1));
    if (rc != 0) {
        finishOpenFiles(sending);
        if (!announced) announce(out, path);
        sendFailed(*sending, rc);
        return false;
    }
    file.announced = announced;
    if (readsFirstPieceAhead(flow, entry == ENTRY_TYPE_FILE)) {
        // The first piece is read while the verdict is on its way.
        file.prefetched = true;
        file.firstReadOk = osRead(file.descriptor.fd, transfer->dataBlock,
                                  askFor(TRANSFER_BLOCK_SIZE, file.fileSize), &file.firstGot) == 0;
    }
    uint64_t fileSize = file.fileSize;
    sending->open.push_back(std::move(file));
    if (windowCloses(flow, sending->open.size(), fileSize)) return finishEveryOpenFile(sending);
    return true;
}

int endTransfer(Sending* sending, uint8_t* answer) {
    Transfer* transfer = sending->transfer;
    // In lock-step every file is done before the end message; with a window the end message
    // goes first, and the data of the open files follows it.
    // The last reply in lock-step may be the first to agree to a flow: it holds for the end.
    if (inLockStep(transfer->flow)) finishEveryOpenFile(sending);
    uint8_t* block = transfer->block;
    writeControlMessage(block, END_OF_TRANSFER);
    uint16_t sent = controlLength(transfer->flow, sizeof(MessageHeader));
    uint8_t rc = transferSend(transfer, block, sent, !inLockStep(transfer->flow));
    if (rc != 0) {
        sendFailed(*sending, rc);
        finishEveryOpenFile(sending);
        return ST_SEND_FAILED;
    }
    finishEveryOpenFile(sending);
    uint16_t length = 0;
    AnswerStatus status = receiveAnswer(sending, true, &length, &rc);
    if (status == AnswerStatus::OUT_OF_STEP) {
        outOfStep(*sending);
        return ST_COMMUNICATION_FAILED;
    }
    if (status == AnswerStatus::LOST) {
        sayFailure(*sending->out, ST_RECEIVE_FAILED, rc);
        return ST_RECEIVE_FAILED;
    }
    *answer = uint8_t(replyCode(block));
    return 0;
}
