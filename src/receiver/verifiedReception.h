// The receiver's side of the data phase between peers that agreed FEATURE_DIGEST: every chunk
// is checked against the sender's digest before the file may take its name, and the sender
// hears in a done message what came of the file.
#pragma once

#include <cstdint>

#include "protocol/digest.h"
#include "receiver/dataReception.h"

// The done message with outcome, through the transfer's data block: the transfer block may
// still hold the message that is to be answered.
void sendDone(const Transfer* transfer, uint8_t outcome);

// The sender's decision that opens the data phase of a file whose reply said what the receiver
// holds of it; 0 or the RECEIVE's failure, not yet reported.
uint8_t receiveDecision(const Transfer* transfer, uint8_t* decision);

// How far a file's chunks came.
enum ChunksResult {
    CHUNKS_WHOLE = 0,    // every byte arrived, was written and matched
    CHUNKS_DAMAGED,      // a chunk did not match its digest (said on an error line)
    CHUNKS_NOT_WRITTEN,  // a write failed (said)
    CHUNKS_BROKEN,       // a RECEIVE failed or a stop came: the session is over (said)
};
struct ChunksReceived {
    uint64_t verified;  // the bytes from the start that were written and matched
    Digest lastChunk;   // the digest of the chunk that ends there
};
// Receives the chunks of a file of fileSize bytes from offset from (the start of a chunk) on,
// writing them to fd from there; after a mismatch or a failed write the rest is still read and
// dropped, so that the transfer stays in step.
int receiveChunks(const Transfer* transfer, int fd, uint64_t fileSize, uint64_t from,
                  ChunksReceived* received);

// Receives the accepted file's data from its start; a file whose every chunk matched is
// finished as receiveAndFinish does and its done message goes out when it is reported, one
// that did not is removed and its done message goes out at once. finishing must have been
// reported before.
void receiveVerifiedFile(const Transfer* transfer, FinishingFile* finishing, TargetFile* target,
                         const Offer& offer);
