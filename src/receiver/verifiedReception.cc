// Chunks checked against their digests as they arrive, and the done message.
#include "receiver/verifiedReception.h"

#include <cstdlib>
#include <cstring>

#include "driver/console.h"
#include "driver/progress.h"
#include "protocol/statusText.h"
#include "platform/fileInfo.h"
#include "platform/osError.h"
#include "platform/stopSignals.h"
#include "platform/worker.h"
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
}

// A piece handed to the worker; its bytes stay in their block until it is done.
struct PieceJob {
    Writing* writing;
    const uint8_t* bytes;
    uint16_t length;
};

void writePieceJob(void* context) {
    PieceJob& p = *static_cast<PieceJob*>(context);
    writePiece(p.writing, p.bytes, p.length);
}

// The pieces of one file are written in turn on one lane, so in the order they came.
constexpr int WRITE_LANE = 0;

// Copying a piece into the page cache costs about what receiving it does; written on the
// worker, it overlaps the receive of the next. Without blocks every piece is written at once.
struct WriteBehind {
    uint8_t* blocks;
    PieceJob jobs[WRITE_BEHIND_BLOCKS];
    uint32_t numbers[WRITE_BEHIND_BLOCKS];
    bool busy[WRITE_BEHIND_BLOCKS];
    int next;
};

// Where the next piece is received: a block whose earlier write is done.
uint8_t* nextPieceBlock(WriteBehind* w, uint8_t* dataBlock) {
    if (!w->blocks) return dataBlock;
    if (w->busy[w->next]) osAwaitWorkerJob(w->numbers[w->next], WRITE_LANE);
    w->busy[w->next] = false;
    return w->blocks + size_t(w->next) * DATA_BLOCK_SIZE;
}

void writeBehind(WriteBehind* w, Writing* writing, const uint8_t* bytes, uint16_t length) {
    if (!w->blocks) {
        writePiece(writing, bytes, length);
        return;
    }
    w->jobs[w->next] = PieceJob{writing, bytes, length};
    w->numbers[w->next] = osRunOnWorker(writePieceJob, &w->jobs[w->next], WRITE_LANE);
    w->busy[w->next] = true;
    w->next = (w->next + 1) % WRITE_BEHIND_BLOCKS;
}

// Every write handed over is done: what it did to writing may be read.
void awaitWrites(WriteBehind* w) {
    for (int i = 0; i < WRITE_BEHIND_BLOCKS; ++i) {
        if (w->busy[i]) osAwaitWorkerJob(w->numbers[i], WRITE_LANE);
        w->busy[i] = false;
    }
}

}  // namespace

void queueDone(Transfer* transfer, uint8_t outcome) {
    DoneOutcomes& unsent = transfer->unsentDones;
    unsent.outcomes[unsent.count++] = outcome;
    if (unsent.count == DONE_OUTCOMES_MAX) sendUnsentDones(transfer);
}

void sendUnsentDones(Transfer* transfer) {
    if (transfer->unsentDones.count == 0) return;
    uint16_t length = 0;
    bool compact = (transfer->flow.features & FEATURE_FLOW) != 0;
    writeDoneMessage(transfer->dataBlock, transfer->unsentDones, compact, &length);
    transfer->unsentDones.count = 0;
    // A session that failed here fails the receiver's next RECEIVE, which reports it. The
    // answer that follows at once takes it along.
    transferSend(transfer, transfer->dataBlock, length, compact);
}

uint8_t receiveClaimAndAnswer(Transfer* transfer, const KnownContent& known, bool keptIfDiffers,
                              uint8_t* word) {
    uint16_t length = 0;
    *word = MATCH_DIFFERS;
    uint8_t rc = transferReceive(transfer, transfer->dataBlock, CLAIM_MESSAGE_MAX, &length);
    if (rc != 0) return rc;
    Claim claim = readClaim(transfer->dataBlock, length);
    if (!claimAnswered(claim)) return 0;
    *word = claimMatches(known, claim) ? MATCH_SAME
            : keptIfDiffers            ? MATCH_DIFFERS_KEPT
                                       : MATCH_DIFFERS;
    sendUnsentDones(transfer);
    bool compact = (transfer->flow.features & FEATURE_FLOW) != 0;
    writeMatchMessage(transfer->dataBlock, *word, compact, &length);
    // A failure here fails the next RECEIVE, which reports it.
    transferSend(transfer, transfer->dataBlock, length);
    return 0;
}

ChunksOutcome receiveChunks(const Transfer* transfer, int fd, uint64_t fileSize,
                            const ChunksOutcome& before, uint8_t* writeBlocks) {
    WriteBehind behind = {fd >= 0 ? writeBlocks : nullptr, {}, {}, {}, 0};
    ChunksOutcome out = before;
    out.result = CHUNKS_WHOLE;
    Writing writing = {fd, false, false};
    bool damaged = false;
    DigestState digest;
    out.noMemory = !beginDigest(&digest);
    writing.failed = out.noMemory;
    uint64_t pos = before.verified;
    beginFileProgress(fileSize);
    showFileProgress(pos);
    for (;;) {
        uint64_t end = chunkEnd(pos, fileSize);
        Digest sent = {};
        bool digestCame = false;
        while (!digestCame) {
            // The message that ends the chunk brings its digest behind the data; one that runs
            // past that does not fit, and the RECEIVE fails.
            uint64_t left = end - pos;
            bool mayEnd = left <= transfer->flow.dataSize;
            uint16_t capacity =
                uint16_t(mayEnd ? left + DIGEST_SIZE : uint64_t(transfer->flow.dataSize));
            uint16_t length = 0;
            uint8_t* block = nextPieceBlock(&behind, transfer->dataBlock);
            out.rc = transferReceive(transfer, block, capacity, &length);
            if (out.rc != 0) {
                out.result = CHUNKS_BROKEN;
                break;
            }
            uint16_t data = length;
            if (mayEnd && length >= left) {
                // The chunk's end: a message short of a whole digest leaves the chunk unproven.
                data = uint16_t(left);
                digestCame = true;
                if (length == left + DIGEST_SIZE)
                    memcpy(sent.bytes, block + left, DIGEST_SIZE);
                else
                    damaged = true;
            }
            if (digest.state) addToDigest(&digest, block, data);
            if (!damaged) writeBehind(&behind, &writing, block, data);
            pos += data;
            showFileProgress(pos);
            if (pos < fileSize && osStopSignal()) {
                out.result = CHUNKS_STOPPED;
                break;
            }
        }
        awaitWrites(&behind);
        if (out.result != CHUNKS_WHOLE) break;
        Digest arrived = digest.state ? endDigest(&digest) : Digest{};
        bool matched = !damaged && sameDigest(sent, arrived);
        if (!matched && !writing.failed) damaged = true;
        if (matched && !writing.failed) {
            out.verified = end;
            out.lastChunk = arrived;
        }
        if (pos >= fileSize) break;
    }
    if (digest.state) releaseDigest(&digest);
    endFileProgress();
    if (out.result != CHUNKS_WHOLE) return out;
    if (!damaged && !writing.failed && writing.holes && osSetFileSize(fd, fileSize) != OS_OK)
        writing.failed = true;
    if (damaged)
        out.result = CHUNKS_DAMAGED;
    else if (writing.failed)
        out.result = CHUNKS_NOT_WRITTEN;
    return out;
}

ChunksOutcome receiveWholeFile(const Transfer* transfer, uint8_t* block, uint64_t fileSize) {
    ChunksOutcome out = {};
    uint16_t length = 0;
    out.rc = transferReceive(transfer, block, uint16_t(fileSize + DIGEST_SIZE), &length);
    if (out.rc != 0) {
        out.result = CHUNKS_BROKEN;
        return out;
    }
    Digest sent = {};
    bool whole = length == fileSize + DIGEST_SIZE;
    if (whole) memcpy(sent.bytes, block + fileSize, DIGEST_SIZE);
    out.result = whole && sameDigest(sent, digestOf(block, size_t(fileSize))) ? CHUNKS_WHOLE
                                                                              : CHUNKS_DAMAGED;
    return out;
}

void finishVerifiedFile(Transfer* transfer, FinishingFiles* finishing, TargetFile* target,
                        const Offer& offer, const ChunksOutcome& chunks) {
    uint64_t fileSize = offer.status.fileSize;
    switch (chunks.result) {
        case CHUNKS_WHOLE:
            finishOnWorker(finishing, target, offer, fileSize, transfer);
            return;
        case CHUNKS_DAMAGED:
            printMessage(KIND_ERROR, "File arrived damaged; not kept.");
            discardTarget(target);
            queueDone(transfer, OUTCOME_DAMAGED);
            return;
        case CHUNKS_NOT_WRITTEN:
            printMessage(KIND_ERROR, "%s",
                         statusText(chunks.noMemory ? ST_OUT_OF_MEMORY : ST_WRITE_FAILED));
            discardTarget(target);
            queueDone(transfer, OUTCOME_NOT_WRITTEN);
            return;
        default:
            break;
    }
    if (chunks.result == CHUNKS_BROKEN) printFailure(ST_RECEIVE_FAILED, chunks.rc);
    bool kept = false;
    // A session that a forged or replayed message ended keeps nothing of the file it was in.
    if ((transfer->flow.features & FEATURE_RESUME) && chunks.rc != TRANSFER_NOT_AUTHENTIC)
        kept = keepPartialFile(target, offer, chunks.verified, chunks.lastChunk);
    else
        discardTarget(target);
    if (kept)
        printMessage(KIND_WARNING, "Incomplete file kept for resuming (%llu of %llu bytes).",
                     static_cast<unsigned long long>(chunks.verified),
                     static_cast<unsigned long long>(fileSize));
    else if (chunks.result == CHUNKS_STOPPED)
        sayIncompleteFileNotKept();
}

void receiveVerifiedFile(Transfer* transfer, FinishingFiles* finishing, TargetFile* target,
                         const Offer& offer, const ChunksOutcome& before) {
    // Worth its blocks only where pieces follow one another.
    uint64_t size = offer.status.fileSize;
    if (size > WRITE_BEHIND_BLOCKS * uint64_t(transfer->flow.dataSize) && !finishing->writeBlocks)
        finishing->writeBlocks =
            static_cast<uint8_t*>(malloc(size_t(WRITE_BEHIND_BLOCKS) * DATA_BLOCK_SIZE));
    uint8_t* blocks = size > WRITE_BEHIND_BLOCKS * uint64_t(transfer->flow.dataSize)
                          ? finishing->writeBlocks
                          : nullptr;
    ChunksOutcome chunks = receiveChunks(transfer, target->temp.fd, size, before, blocks);
    finishVerifiedFile(transfer, finishing, target, offer, chunks);
}

void dropVerifiedFile(Transfer* transfer, uint64_t fileSize, uint64_t from) {
    ChunksOutcome before = {};
    before.verified = from;
    ChunksOutcome chunks = receiveChunks(transfer, -1, fileSize, before);
    if (chunks.result == CHUNKS_BROKEN) printFailure(ST_RECEIVE_FAILED, chunks.rc);
    if (chunks.result == CHUNKS_STOPPED) sayIncompleteFileNotKept();
    if (chunks.result == CHUNKS_DAMAGED || chunks.result == CHUNKS_NOT_WRITTEN) {
        printMessage(KIND_ERROR, "%s", statusText(ST_WRITE_FAILED));
        queueDone(transfer, OUTCOME_NOT_WRITTEN);
    }
}
