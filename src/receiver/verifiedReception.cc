// Chunks checked against their digests as they arrive, and the done message.
#include "receiver/verifiedReception.h"

#include <cstring>

#include "driver/console.h"
#include "driver/progress.h"
#include "driver/statusText.h"
#include "platform/fileInfo.h"
#include "platform/osError.h"
#include "platform/stopSignals.h"
#include "protocol/dataPhase.h"
#include "protocol/extension.h"
#include "receiver/betweenMessages.h"
#include "receiver/partialFiles.h"

namespace {

bool allZero(const uint8_t* bytes, uint16_t length) {
    return length > 0 && bytes[0] == 0 && memcmp(bytes, bytes + 1, length - 1u) == 0;
}

// What a chunk's bytes do to the file: written, or left as a hole when they are all zero.
struct Writing {
    int fd;
    bool failed;
    bool holes;
};

void writePiece(Writing* w, const uint8_t* bytes, uint16_t length) {
    if (w->failed) return;
    if (allZero(bytes, length)) {
        // Zeros are left as a hole: a sparse file arrives sparse, and costs no writing.
        w->holes = true;
        w->failed = osSkipZeros(w->fd, length) != OS_OK;
    } else {
        uint32_t count = 0;
        w->failed = osWrite(w->fd, bytes, length, &count) != 0 || count != length;
    }
    if (w->failed) printMessage(KIND_ERROR, "%s", statusText(ST_WRITE_FAILED));
}

}  // namespace

void sendDone(const Transfer* transfer, uint8_t outcome) {
    uint16_t length = 0;
    writeDoneMessage(transfer->dataBlock, outcome, (transfer->flow.features & FEATURE_FLOW) != 0,
                     &length);
    // A session that failed here fails the receiver's next RECEIVE, which reports it.
    transferSend(transfer, transfer->dataBlock, length);
}

uint8_t receiveDecision(const Transfer* transfer, uint8_t* decision) {
    uint16_t length = 0;
    uint8_t rc = transferReceive(transfer, transfer->dataBlock, 1, &length);
    *decision = length == 1 ? transfer->dataBlock[0] : uint8_t(DECISION_WHOLE);
    return rc;
}

int receiveChunks(const Transfer* transfer, int fd, uint64_t fileSize, uint64_t from,
                  ChunksReceived* received) {
    uint8_t* block = transfer->dataBlock;
    Writing writing = {fd, false, false};
    bool damaged = false;
    DigestState digest;
    if (!beginDigest(&digest)) {
        printMessage(KIND_ERROR, "%s", statusText(ST_OUT_OF_MEMORY));
        writing.failed = true;
    }
    uint64_t pos = from;
    int result = CHUNKS_WHOLE;
    beginFileProgress(fileSize);
    showFileProgress(pos);
    for (;;) {
        uint64_t end = chunkEnd(pos, fileSize);
        while (pos < end) {
            // A message that runs past the chunk's end does not fit: the RECEIVE fails.
            uint64_t left = end - pos;
            uint16_t capacity =
                uint16_t(left < transfer->flow.dataSize ? left : transfer->flow.dataSize);
            uint16_t length = 0;
            uint8_t rc = transferReceive(transfer, block, capacity, &length);
            if (rc != 0) {
                printFailure(ST_RECEIVE_FAILED, rc);
                result = CHUNKS_BROKEN;
                break;
            }
            if (digest.state) addToDigest(&digest, block, length);
            if (!damaged) writePiece(&writing, block, length);
            pos += length;
            showFileProgress(pos);
            if (pos < fileSize && osStopSignal()) {
                endFileProgress();
                result = CHUNKS_STOPPED;
                break;
            }
        }
        if (result != CHUNKS_WHOLE) break;
        Digest sent;
        uint16_t length = 0;
        uint8_t rc = transferReceive(transfer, sent.bytes, DIGEST_SIZE, &length);
        if (rc != 0) {
            printFailure(ST_RECEIVE_FAILED, rc);
            result = CHUNKS_BROKEN;
            break;
        }
        Digest arrived = digest.state ? endDigest(&digest) : Digest{};
        bool matched = length == DIGEST_SIZE && sameDigest(sent, arrived);
        if (!matched && !damaged && !writing.failed) {
            printMessage(KIND_ERROR, "File arrived damaged; not kept.");
            damaged = true;
        } else if (matched && !damaged && !writing.failed) {
            received->verified = end;
            received->lastChunk = arrived;
        }
        if (pos >= fileSize) break;
    }
    if (digest.state) releaseDigest(&digest);
    if (result != CHUNKS_WHOLE) return result;
    endFileProgress();
    if (damaged) return CHUNKS_DAMAGED;
    if (!writing.failed && writing.holes && osSetFileSize(fd, fileSize) != OS_OK) {
        printMessage(KIND_ERROR, "%s", statusText(ST_WRITE_FAILED));
        writing.failed = true;
    }
    return writing.failed ? CHUNKS_NOT_WRITTEN : CHUNKS_WHOLE;
}

void receiveVerifiedFile(const Transfer* transfer, FinishingFile* finishing, TargetFile* target,
                         const Offer& offer, uint64_t from, ChunksReceived received) {
    uint64_t fileSize = offer.status.fileSize;
    int result = receiveChunks(transfer, target->temp.fd, fileSize, from, &received);
    if (result == CHUNKS_WHOLE) {
        finishOnWorker(finishing, target, offer, fileSize, transfer);
        return;
    }
    if (result == CHUNKS_BROKEN || result == CHUNKS_STOPPED) {
        bool kept = false;
        if (transfer->flow.features & FEATURE_RESUME)
            kept = keepPartialFile(target, offer, received.verified, received.lastChunk);
        else
            discardTarget(target);
        if (kept)
            printMessage(KIND_WARNING, "Incomplete file kept for resuming (%llu of %llu bytes).",
                         static_cast<unsigned long long>(received.verified),
                         static_cast<unsigned long long>(fileSize));
        else if (result == CHUNKS_STOPPED)
            sayIncompleteFileNotKept();
        return;
    }
    discardTarget(target);
    sendDone(transfer, result == CHUNKS_DAMAGED ? OUTCOME_DAMAGED : OUTCOME_NOT_WRITTEN);
}

void dropVerifiedFile(const Transfer* transfer, uint64_t fileSize, uint64_t from) {
    ChunksReceived nothing = {};
    int result = receiveChunks(transfer, -1, fileSize, from, &nothing);
    if (result == CHUNKS_STOPPED) sayIncompleteFileNotKept();
    if (result == CHUNKS_DAMAGED || result == CHUNKS_NOT_WRITTEN)
        sendDone(transfer, OUTCOME_NOT_WRITTEN);
}
