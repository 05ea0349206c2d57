// The receiver's side of the data phase between peers that agreed FEATURE_DIGEST: every chunk
// is checked against the sender's digest before the file may take its name, and the sender
// hears in a done message what came of the file.
#pragma once

#include <cstdint>

#include "protocol/digest.h"
#include "receiver/dataReception.h"
#include "receiver/knownContent.h"

// What came of a file, held until sendUnsentDones; a full hold is sent at once.
void queueDone(Transfer* transfer, uint8_t outcome);
// The outcomes held, in one done message through the transfer's data block (the transfer block
// may still hold the message that is to be answered); before every answer to the sender.
void sendUnsentDones(Transfer* transfer);

// The sender's claim that opens the data phase of a file whose reply said what the receiver
// holds of it, and the match message that answers a claim with a digest (what came of earlier
// files goes first); *word is the answer (MATCH_DIFFERS after a claim of none). A target that
// cannot be replaced (keptIfDiffers) is answered MATCH_DIFFERS_KEPT when it is not the file. 0,
// or the RECEIVE's failure, not yet reported.
uint8_t receiveClaimAndAnswer(Transfer* transfer, const KnownContent& known, bool keptIfDiffers,
                              uint8_t* word);

// How far a file's chunks came.
enum ChunksResult {
    CHUNKS_WHOLE = 0,    // every byte arrived, was written and matched
    CHUNKS_DAMAGED,      // a chunk did not match its digest
    CHUNKS_NOT_WRITTEN,  // a write failed
    CHUNKS_BROKEN,       // a RECEIVE failed: the session is over
    CHUNKS_STOPPED,      // a stop signal came with more of the file to come
};
struct ChunksOutcome {
    int result;
    uint8_t rc;         // of the RECEIVE that failed
    bool noMemory;      // nothing could be digested, and so nothing was written
    uint64_t verified;  // the bytes from the start that were written and matched
    Digest lastChunk;   // the digest of the chunk that ends there
};
// Receives the chunks of a file of fileSize bytes from before.verified (the start of a chunk,
// whose digest is before.lastChunk) on, writing them to fd (at its position); after a mismatch
// or a failed write the rest is still read and dropped, so that the transfer stays in step.
// With fd -1 nothing can be written: the first piece fails as a write would. With writeBlocks
// (WRITE_BEHIND_BLOCKS of DATA_BLOCK_SIZE bytes) the pieces are written on a worker lane
// while the next ones arrive; every write is done when it returns. Says nothing of a failure:
// finishVerifiedFile does.
constexpr int WRITE_BEHIND_BLOCKS = 3;
ChunksOutcome receiveChunks(const Transfer* transfer, int fd, uint64_t fileSize,
                            const ChunksOutcome& before, uint8_t* writeBlocks = nullptr);
// The one data message of a file of at most the agreed data size, digest and all, into block
// (of DATA_BLOCK_SIZE bytes); nothing is written. CHUNKS_WHOLE when it matched.
ChunksOutcome receiveWholeFile(const Transfer* transfer, uint8_t* block, uint64_t fileSize);
// Reports what came of the chunks. A file whose every chunk matched is finished as
// receiveAndFinish does, and its done message goes out when it is reported; one that did not
// is removed and its done message goes out at once. When the session ended or a stop came in
// the middle of it, what matched is kept as its partial file where the sender agreed to
// resuming.
void finishVerifiedFile(Transfer* transfer, FinishingFiles* finishing, TargetFile* target,
                        const Offer& offer, const ChunksOutcome& chunks);
// Both of the above, into the target's temporary file (a partial file whose verified bytes
// before describes, or a new one with none); finishing must have been reported before.
void receiveVerifiedFile(Transfer* transfer, FinishingFiles* finishing, TargetFile* target,
                         const Offer& offer, const ChunksOutcome& before);
// The data of a file that cannot be written, from from on, read and dropped; the sender hears
// that it was not written.
void dropVerifiedFile(Transfer* transfer, uint64_t fileSize, uint64_t from);
