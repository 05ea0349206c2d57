// Chunks and their digests on the sender, and what the receiver says came of each file.
#include "sender/verifiedSend.h"

#include <cstdio>
#include <cstring>

#include "driver/console.h"
#include "driver/progress.h"
#include "protocol/statusText.h"
#include "platform/fileInfo.h"
#include "platform/terminal.h"
#include "protocol/dataPhase.h"
#include "io/fileDigest.h"
#include "sender/sendFailures.h"

namespace {

// "** ERROR ** ", the text and the path's end in one message: the end of a long path says most.
void reportNotKept(const char* text, const std::string& path) {
    constexpr size_t ROOM = MESSAGE_BUFFER_SIZE - 1 - 13 - 50;
    char shown[MESSAGE_BUFFER_SIZE];
    const char* tail = path.size() <= ROOM ? path.c_str() : path.c_str() + path.size() - ROOM;
    printMessage(KIND_ERROR, "%s%s%s", text, tail == path.c_str() ? "" : "...",
                 shownName(tail, shown, sizeof shown));
}

void takeOutcome(Transfer* transfer, const DoneDue& file, uint8_t outcome) {
    TransferTotals& totals = transfer->totals;
    switch (outcome) {
        case OUTCOME_KEPT:
            totals.filesCopied += 1;
            totals.bytesCopied += long(file.fileSize);
            return;
        case OUTCOME_UNCHANGED:
            totals.filesUnchanged += 1;
            totals.bytesUnchanged += long(file.fileSize);
            return;
        case OUTCOME_DAMAGED:
            reportNotKept("File damaged on the way to RECEIVER, not kept: ", file.path);
            return;
        case OUTCOME_NOT_WRITTEN:
            reportNotKept("Could not write to the file on RECEIVER, not kept: ", file.path);
            return;
        case OUTCOME_NOT_NAMED:
            reportNotKept("Unable to name the file on RECEIVER, not kept: ", file.path);
            return;
        default:
            reportNotKept("File not kept on RECEIVER: ", file.path);
            return;
    }
}

struct Sent {
    uint64_t from;  // where the data began: 0, or where a partial file ended
    bool verdictShown;
};

void showVerdictOnce(Sent* sent, PendingFile* file, uint32_t verdict) {
    if (sent->verdictShown) return;
    char text[MESSAGE_BUFFER_SIZE];
    if (sent->from == 0)
        snprintf(text, sizeof text, " (%s)", replyText(verdict));
    else
        snprintf(text, sizeof text, " (%s), resumed after %llu bytes", replyText(verdict),
                 static_cast<unsigned long long>(sent->from));
    showAfterFileLine(file, text, true);
    beginFileProgress(file->fileSize);
    sent->verdictShown = true;
}

void dataPhaseEnded(Sending* sending, PendingFile* file) {
    osClose(file->fd);
    sending->dones.push_back({file->path, file->fileSize});
}

// The claim on a file the receiver holds in whole or in part: the digest of the whole file, or
// of as much as the partial file holds. A file that cannot be read to there is sent whole, and
// fails where it cannot be read.
Claim claimOn(const Transfer* transfer, const PendingFile& file) {
    bool partial = file.holds == HOLDS_PARTIAL;
    Claim claim = {partial ? uint8_t(CLAIM_PREFIX) : uint8_t(CLAIM_FILE), {}};
    uint64_t deadline = osMonotonicMs() + SENDER_DIGEST_MS;
    if (digestFileStretch(file.fd, 0, partial ? file.held : file.fileSize, transfer->dataBlock,
                          FLOW_DATA_SIZE, deadline, &claim.digest) != FILE_DIGEST_OK)
        claim.kind = CLAIM_NONE;
    return claim;
}

// The receiver's word on the claim, after the replies to the headers sent after this one's.
int awaitMatch(Sending* sending, uint8_t* word, uint8_t* rc) {
    for (size_t i = 1; i < sending->open.size(); ++i)
        if (int failed = readReply(sending, &sending->open[i], rc)) return failed;
    uint16_t length = 0;
    if (int failed = receiveAnswer(sending, false, &length, rc)) return failed;
    if (readMatchMessage(sending->transfer->block, length, word) != MATCH_OK)
        return DONES_OUT_OF_STEP;
    return 0;
}

}  // namespace

int receiveAnswer(Sending* sending, bool allDue, uint16_t* length, uint8_t* rc) {
    Transfer* transfer = sending->transfer;
    for (;;) {
        *rc = transferReceive(transfer, transfer->block, TRANSFER_BLOCK_SIZE, length);
        if (*rc != 0) return DONES_LOST;
        DoneOutcomes outcomes = {};
        if (readDoneMessage(transfer->block, *length, &outcomes) != DONE_OK)
            return allDue && !sending->dones.empty() ? DONES_OUT_OF_STEP : DONES_READ;
        if (outcomes.count > sending->dones.size()) return DONES_OUT_OF_STEP;
        for (uint8_t i = 0; i < outcomes.count; ++i) {
            takeOutcome(transfer, sending->dones.front(), outcomes.outcomes[i]);
            sending->dones.pop_front();
        }
    }
}

int doneMessagesFailed(const Transfer* transfer, int status, uint8_t rc) {
    return status == DONES_LOST ? replyLost(transfer, rc) : outOfStep(transfer);
}

int sendVerifiedFile(Sending* sending, PendingFile* file, uint32_t verdict) {
    Transfer* transfer = sending->transfer;
    int fd = file->fd;
    uint8_t* dataBlock = transfer->dataBlock;
    uint64_t fileSize = file->fileSize;
    uint64_t pos = 0;
    Sent sent = {0, false};
    if (file->claimDue) {
        Claim claim = file->holds != HOLDS_NOTHING ? claimOn(transfer, *file) : Claim{CLAIM_NONE, {}};
        uint8_t message[CLAIM_MESSAGE_MAX];
        uint16_t n = writeClaim(claim, message);
        bool answered = claimAnswered(claim);
        uint8_t rc = transferSend(transfer, message, n, !answered && dataWithNext(transfer, fileSize));
        if (rc != 0) {
            showVerdictOnce(&sent, file, verdict);
            return sendFailed(fd, rc);
        }
        uint8_t word = MATCH_DIFFERS;
        if (answered) {
            if (int failed = awaitMatch(sending, &word, &rc)) {
                showVerdictOnce(&sent, file, verdict);
                osClose(fd);
                return doneMessagesFailed(transfer, failed, rc);
            }
        }
        if (word == MATCH_DIFFERS_KEPT && file->holds == HOLDS_CANDIDATE) {
            // A target that cannot be replaced: refused, as a reply of 48 refuses it.
            char text[MESSAGE_BUFFER_SIZE];
            snprintf(text, sizeof text, " (%s)", statusText(ST_RECEIVER_OPEN_FAILED));
            showAfterFileLine(file, text);
            osClose(fd);
            return 0;
        }
        bool same = word == MATCH_SAME;
        if (same && file->holds == HOLDS_CANDIDATE) {
            showAfterFileLine(file, " (File unchanged)");
            dataPhaseEnded(sending, file);
            return 0;
        }
        if (same) pos = file->held;
        sent.from = pos;
        showVerdictOnce(&sent, file, verdict);
        // The digest read the file: its data is read again from where it begins.
        if (osSeekTo(fd, pos) != 0) return readFailed(transfer, fd);
        file->prefetched = false;
    }
    DigestState digest;
    if (!beginDigest(&digest)) {
        showVerdictOnce(&sent, file, verdict);
        printMessage(KIND_ERROR, "%s", statusText(ST_OUT_OF_MEMORY));
        return readFailed(transfer, fd);
    }
    // A piece read ahead while the verdict travelled serves when it fits the first message.
    bool prefetched = file->prefetched && file->firstReadOk && file->firstGot > 0 &&
                      file->firstGot <= transfer->flow.dataSize;
    if (file->prefetched && !prefetched && osSeekTo(fd, 0) != 0) {
        releaseDigest(&digest);
        showVerdictOnce(&sent, file, verdict);
        return readFailed(transfer, fd);
    }
    bool withNext = dataWithNext(transfer, fileSize);
    bool grew = false;
    for (;;) {
        uint64_t end = chunkEnd(pos, fileSize);
        while (pos < end) {
            uint64_t left = end - pos;
            uint32_t want =
                left < transfer->flow.dataSize ? uint32_t(left) : transfer->flow.dataSize;
            uint32_t got = 0;
            bool readOk = true;
            // At the file's end one byte more tells whether it grew.
            uint32_t ask = pos + want == fileSize ? askFor(want, want) : want;
            if (prefetched) {
                got = file->firstGot < ask ? file->firstGot : ask;
                prefetched = false;
            } else {
                readOk = osRead(fd, dataBlock, ask, &got) == 0;
            }
            got = keepDeclared(got, want, &grew);
            // A file that shrank since its size was taken would otherwise be read for ever.
            if (!readOk || got == 0) {
                releaseDigest(&digest);
                showVerdictOnce(&sent, file, verdict);
                return readFailed(transfer, fd);
            }
            addToDigest(&digest, dataBlock, got);
            pos += got;
            // The chunk's digest rides behind its last data.
            uint32_t length = got;
            if (pos == end) {
                Digest chunk = endDigest(&digest);
                memcpy(dataBlock + got, chunk.bytes, DIGEST_SIZE);
                length += DIGEST_SIZE;
            }
            uint8_t rc = transferSend(transfer, dataBlock, uint16_t(length), withNext);
            showVerdictOnce(&sent, file, verdict);
            if (rc != 0) {
                releaseDigest(&digest);
                return sendFailed(fd, rc);
            }
            showFileProgress(pos);
        }
        if (end == 0) {
            // A file of no bytes: its one chunk is its digest alone.
            uint32_t got = prefetched ? file->firstGot : 0;
            if (!prefetched && osRead(fd, dataBlock, 1, &got) != 0) got = 0;
            keepDeclared(got, 0, &grew);
            Digest chunk = endDigest(&digest);
            uint8_t rc = transferSend(transfer, chunk.bytes, DIGEST_SIZE, withNext);
            showVerdictOnce(&sent, file, verdict);
            if (rc != 0) {
                releaseDigest(&digest);
                return sendFailed(fd, rc);
            }
        }
        if (pos >= fileSize) break;
    }
    releaseDigest(&digest);
    endFileProgress();
    if (grew) sayFileGrew(fileSize);
    dataPhaseEnded(sending, file);
    return 0;
}
