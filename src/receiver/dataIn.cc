// The one receive loop of a file's data, and the claim that may open it.
#include "receiver/dataIn.h"

#include <cstring>

#include "platform/fileInfo.h"
#include "platform/osError.h"
#include "platform/stopSignals.h"
#include "protocol/dataPhase.h"
#include "protocol/extension.h"
#include "receiver/ledger.h"
#include "receiver/sink.h"

DataOutcome receiveData(const Transfer* transfer, const SessionOutput& out, int fd,
                        uint64_t fileSize, bool digests, const DataOutcome& before,
                        uint8_t* writeBlocks) {
    WriteBehind behind = {fd >= 0 ? writeBlocks : nullptr, {}, {}, {}, 0};
    DataOutcome got = before;
    got.result = DataResult::whole;
    Writing writing = {fd, false, false};
    bool damaged = false;
    DigestState digest = {};
    if (digests) {
        got.noMemory = !beginDigest(&digest);
        writing.failed = got.noMemory;
    }
    uint64_t pos = before.verified;
    out.fileBegins(out.context, fileSize);
    if (digests) out.fileMoved(out.context, pos);
    for (;;) {
        // Without digests the whole file is one chunk, its end unproven.
        uint64_t end = digests ? chunkEnd(pos, fileSize) : fileSize;
        Digest sent = {};
        bool chunkEnds = false;
        while (!chunkEnds) {
            // The message that ends a chunk brings its digest behind the data; one that runs
            // past that does not fit, and the RECEIVE fails.
            uint64_t left = end - pos;
            bool mayEnd = digests && left <= transfer->flow.dataSize;
            uint16_t capacity =
                uint16_t(mayEnd ? left + DIGEST_SIZE : uint64_t(transfer->flow.dataSize));
            uint16_t length = 0;
            uint8_t* block = nextPieceBlock(&behind, transfer->dataBlock);
            got.rc = transferReceive(transfer, block, capacity, &length);
            if (got.rc != 0) {
                got.result = DataResult::broken;
                break;
            }
            uint16_t data = length;
            if (!digests) {
                chunkEnds = pos + length >= fileSize;
            } else if (mayEnd && length >= left) {
                // The chunk's end: a message short of a whole digest leaves the chunk unproven.
                data = uint16_t(left);
                chunkEnds = true;
                if (length == left + DIGEST_SIZE)
                    memcpy(sent.bytes, block + left, DIGEST_SIZE);
                else
                    damaged = true;
            }
            if (digest.state) addToDigest(&digest, block, data);
            if (!damaged) writeBehind(&behind, &writing, block, data);
            pos += data;
            out.fileMoved(out.context, pos);
            if (pos < fileSize && osStopSignal()) {
                got.result = DataResult::stopped;
                break;
            }
        }
        awaitWrites(&behind);
        if (got.result != DataResult::whole) break;
        if (digests) {
            Digest arrived = digest.state ? endDigest(&digest) : Digest{};
            bool matched = !damaged && sameDigest(sent, arrived);
            if (!matched && !writing.failed) damaged = true;
            if (matched && !writing.failed) {
                got.verified = end;
                got.lastChunk = arrived;
            }
        }
        if (pos >= fileSize) break;
    }
    got.total = pos;
    if (digest.state) releaseDigest(&digest);
    out.fileEnds(out.context);
    if (got.result != DataResult::whole) return got;
    if (!damaged && !writing.failed && writing.holes && osSetFileSize(fd, pos) != OS_OK)
        writing.failed = true;
    if (damaged)
        got.result = DataResult::damaged;
    else if (writing.failed)
        got.result = DataResult::notWritten;
    return got;
}

DataOutcome receiveWholeFile(const Transfer* transfer, uint8_t* block, uint64_t fileSize) {
    DataOutcome got = {};
    uint16_t length = 0;
    got.rc = transferReceive(transfer, block, uint16_t(fileSize + DIGEST_SIZE), &length);
    if (got.rc != 0) {
        got.result = DataResult::broken;
        return got;
    }
    Digest sent = {};
    bool whole = length == fileSize + DIGEST_SIZE;
    if (whole) memcpy(sent.bytes, block + fileSize, DIGEST_SIZE);
    got.total = fileSize;
    got.result = whole && sameDigest(sent, digestOf(block, size_t(fileSize)))
                     ? DataResult::whole
                     : DataResult::damaged;
    return got;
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
    // What came of earlier files goes out first, through the transfer's data block too.
    sendUnsentDones(transfer);
    writeMatchMessage(transfer->dataBlock, *word, compactMessages(transfer->flow), &length);
    // A failure here fails the next RECEIVE, which reports it.
    transferSend(transfer, transfer->dataBlock, length);
    return 0;
}
