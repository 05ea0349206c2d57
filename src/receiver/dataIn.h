// A file's data messages as they arrive: one receive loop, which checks every chunk against the
// sender's digest when the file's plan says so, and the sender's claim that opens a data phase.
// It prints nothing: what came of the data is said where the file is completed.
#pragma once

#include <cstdint>

#include "io/transfer.h"
#include "protocol/digest.h"
#include "receiver/knownContent.h"
#include "report/sessionOutput.h"

// How far a file's data came: the one vocabulary of what came of a file's data.
enum class DataResult : uint8_t {
    whole,       // every byte arrived and was written (and matched its digests)
    damaged,     // a chunk did not match its digest
    notWritten,  // a write failed
    broken,      // a RECEIVE failed: the session is over
    stopped,     // a stop signal came with more of the file to come
};
struct DataOutcome {
    DataResult result;
    uint8_t rc;         // of the RECEIVE that failed
    bool noMemory;      // nothing could be digested, and so nothing was written
    uint64_t total;     // bytes that arrived
    uint64_t verified;  // with digests: the bytes from the start that were written and matched
    Digest lastChunk;   // the digest of the chunk that ends there
};

// What a data message of length bytes at pos brings: how much of it is the file's data, whether
// it ends its chunk (with digests; without, the file) and brings the whole digest behind, and
// whether another data message follows it. It decides from the length alone, so a keyed
// session may receive the next message before this one has opened.
struct PieceStep {
    uint16_t data;
    bool chunkEnds;
    bool digestWhole;
    bool more;
};
PieceStep pieceStep(uint64_t pos, uint64_t fileSize, bool digests, uint32_t dataSize,
                    uint16_t length);
// The room for the data message at pos: the agreed data size, or what is left of the chunk and
// its digest.
uint16_t pieceRoom(uint64_t pos, uint64_t fileSize, bool digests, uint32_t dataSize);

// Receives the data of a file of fileSize bytes from before.verified (with digests the start of
// a chunk, whose digest is before.lastChunk) on, writing it to fd at its position. Without
// digests, data messages come until fileSize bytes have arrived (more than announced is
// written all the same). After a mismatch or a failed write the rest is still read and
// dropped, so that the transfer stays in step. With fd -1 nothing can be written: the first
// piece fails as a write would. With writeBlocks (WRITE_BEHIND_BLOCKS of WRITE_BEHIND_BLOCK_SIZE
// bytes) the pieces are written on a worker lane while the next ones arrive, and on a keyed
// session each is opened on another while the next one is received; every write and opening is
// done when it returns.
DataOutcome receiveData(const Transfer* transfer, const SessionOutput& out, int fd,
                        uint64_t fileSize, bool digests, const DataOutcome& before,
                        uint8_t* writeBlocks = nullptr);
// The one data message of a file of at most the agreed data size, digest and all, into block
// (of DATA_BLOCK_SIZE bytes); nothing is written. whole when it matched.
DataOutcome receiveWholeFile(const Transfer* transfer, uint8_t* block, uint64_t fileSize);

// The sender's claim that opens the data phase of a file whose reply said what the receiver
// holds of it, and the match message that answers a claim with a digest (what came of earlier
// files goes first); *word is the answer (MATCH_DIFFERS after a claim of none). A target that
// cannot be replaced (keptIfDiffers) is answered MATCH_DIFFERS_KEPT when it is not the file. On
// credit the match message names the file (fileNumber, else 0). *answered: a match message
// went. 0, or the RECEIVE's failure, not yet reported.
uint8_t receiveClaimAndAnswer(Transfer* transfer, const KnownContent& known, bool keptIfDiffers,
                              uint8_t* word, bool* answered, uint32_t fileNumber = 0);
