// The one receive loop of a file's data, and the claim that may open it.
#include "receiver/dataIn.h"

#include <cstring>

#include "netbios/ncb.h"
#include "platform/fileInfo.h"
#include "platform/osError.h"
#include "platform/stopSignals.h"
#include "platform/worker.h"
#include "protocol/dataPhase.h"
#include "protocol/extension.h"
#include "receiver/lanes.h"
#include "receiver/ledger.h"
#include "receiver/sink.h"

PieceStep pieceStep(uint64_t pos, uint64_t fileSize, bool digests, uint32_t dataSize,
                    uint16_t length) {
    uint64_t end = digests ? chunkEnd(pos, fileSize) : fileSize;
    uint64_t left = end - pos;
    PieceStep step = {length, false, true, false};
    if (!digests) {
        step.chunkEnds = pos + length >= fileSize;
    } else if (left <= dataSize && length >= left) {
        // The chunk's end: a message short of a whole digest leaves the chunk unproven.
        step.data = uint16_t(left);
        step.chunkEnds = true;
        step.digestWhole = length == left + DIGEST_SIZE;
    }
    step.more = !step.chunkEnds || pos + step.data < fileSize;
    return step;
}

uint16_t pieceRoom(uint64_t pos, uint64_t fileSize, bool digests, uint32_t dataSize) {
    // The message that ends a chunk brings its digest behind the data; one that runs past that
    // does not fit, and the RECEIVE fails.
    uint64_t left = (digests ? chunkEnd(pos, fileSize) : fileSize) - pos;
    bool mayEnd = digests && left <= dataSize;
    return uint16_t(mayEnd ? left + DIGEST_SIZE : uint64_t(dataSize));
}

namespace {

// Where the pieces arrive. On a keyed session with blocks each piece opens on OPENING_LANE
// while the next one is received: it is written, digested and counted only once it opened.
struct Arriving {
    const Transfer* transfer;
    WriteBehind* behind;
    uint64_t fileSize;
    bool digests;
    bool ahead;
    CipherJob opening;
    bool received;  // the next piece is in nextBlock, received sealed (or failed: nextRc)
    uint8_t* nextBlock;
    uint16_t nextLength;
    uint8_t nextRc;
};

uint8_t receiveSealedPiece(Arriving* a, uint8_t* block, uint64_t pos) {
    uint16_t room = pieceRoom(pos, a->fileSize, a->digests, a->transfer->flow.dataSize);
    a->nextBlock = block;
    a->nextRc = transferReceiveSealed(a->transfer, block, room, &a->nextLength);
    a->received = true;
    return a->nextRc;
}

// The piece at pos into *block, opened; 0 or the RECEIVE's failure.
uint8_t receivePiece(Arriving* a, uint64_t pos, uint8_t** block, uint16_t* length) {
    const Transfer* transfer = a->transfer;
    *length = 0;
    if (!a->ahead) {
        *block = nextPieceBlock(a->behind, transfer->dataBlock);
        return transferReceive(transfer, *block,
                               pieceRoom(pos, a->fileSize, a->digests, transfer->flow.dataSize),
                               length);
    }
    if (!a->received && receiveSealedPiece(a, nextPieceBlock(a->behind, nullptr), pos) == 0)
        handOverCipher(&a->opening, a->nextBlock, a->nextLength);
    a->received = false;
    *block = a->nextBlock;
    uint8_t rc = a->nextRc;
    if (rc != 0) return rc == NRC_INCOMPLETE ? transferEndSealed(transfer, rc) : rc;
    // The next piece comes in while this one opens; what it holds decides nothing but its room.
    PieceStep step = pieceStep(pos, a->fileSize, a->digests, transfer->flow.dataSize,
                               openedLength(a->nextLength));
    if (step.more && !osStopSignal())
        receiveSealedPiece(a, pieceBlockAfterNext(a->behind), pos + step.data);
    rc = awaitCipher(&a->opening, length);
    if (rc != 0) {
        a->received = false;
        return transferEndSealed(transfer, rc);
    }
    // A lane that a busy machine does not run in time makes every piece wait for it: the rest
    // of the file opens on the thread, each piece as it arrives.
    if (cipherLaneBehind(a->opening)) a->opening.onThread = true;
    if (a->received && a->nextRc == 0) handOverCipher(&a->opening, a->nextBlock, a->nextLength);
    return 0;
}

}  // namespace

DataOutcome receiveData(const Transfer* transfer, const SessionOutput& out, int fd,
                        uint64_t fileSize, bool digests, const DataOutcome& before,
                        uint8_t* writeBlocks) {
    WriteBehind behind = {fd >= 0 ? writeBlocks : nullptr, {}, {}, {}, 0};
    Arriving arriving = {};
    arriving.transfer = transfer;
    arriving.behind = &behind;
    arriving.fileSize = fileSize;
    arriving.digests = digests;
    arriving.ahead = behind.blocks && transferSealed(transfer);
    arriving.opening.transfer = transfer;
    arriving.opening.lane = OPENING_LANE;
    if (arriving.ahead) osLaneStreams(OPENING_LANE, true);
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
        uint64_t end = digests ? chunkEnd(pos, fileSize) : fileSize;
        Digest sent = {};
        bool chunkEnds = false;
        while (!chunkEnds) {
            uint16_t length = 0;
            uint8_t* block = nullptr;
            got.rc = receivePiece(&arriving, pos, &block, &length);
            if (got.rc != 0) {
                got.result = DataResult::broken;
                break;
            }
            PieceStep step = pieceStep(pos, fileSize, digests, transfer->flow.dataSize, length);
            chunkEnds = step.chunkEnds;
            if (digests && chunkEnds) {
                if (step.digestWhole)
                    memcpy(sent.bytes, block + step.data, DIGEST_SIZE);
                else
                    damaged = true;
            }
            if (digest.state) addToDigest(&digest, block, step.data);
            if (damaged)
                passOver(&behind);
            else
                writeBehind(&behind, &writing, block, step.data);
            pos += step.data;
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
    // A piece received or opening ahead of a stop is never used.
    uint16_t unused = 0;
    if (uint8_t rc = awaitCipher(&arriving.opening, &unused)) transferEndSealed(transfer, rc);
    if (arriving.ahead) osLaneStreams(OPENING_LANE, false);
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
                              uint8_t* word, bool* answered, uint32_t fileNumber) {
    uint16_t length = 0;
    *word = MATCH_DIFFERS;
    *answered = false;
    uint8_t rc = transferReceive(transfer, transfer->dataBlock, CLAIM_MESSAGE_MAX, &length);
    if (rc != 0) return rc;
    Claim claim = readClaim(transfer->dataBlock, length);
    if (!claimAnswered(claim)) return 0;
    *word = claimMatches(known, claim) ? MATCH_SAME
            : keptIfDiffers            ? MATCH_DIFFERS_KEPT
                                       : MATCH_DIFFERS;
    // What came of earlier files goes out first, through the transfer's data block too.
    sendUnsentDones(transfer);
    writeMatchMessage(transfer->dataBlock, *word, compactMessages(transfer->flow), &length,
                      fileNumber);
    *answered = true;
    // A failure here fails the next RECEIVE, which reports it.
    transferSend(transfer, transfer->dataBlock, length);
    return 0;
}
