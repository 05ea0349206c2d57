// What the receiver holds already of a file it accepted from an extended sender: the target
// itself, of the same size and stamp, whose digest lets the sender decide whether to send it at
// all; or the partial file that a broken transfer of the same file left, from whose end the
// sender may go on. The reply to the header says so; the sender's decision opens the data
// phase.
#pragma once

#include <cstdint>

#include "protocol/digest.h"
#include "protocol/extension.h"
#include "receiver/targetPrep.h"

enum KnownKind { KNOWN_NOTHING = 0, KNOWN_CANDIDATE, KNOWN_PARTIAL };

struct KnownContent {
    int kind;
    Digest digest;     // of the candidate's whole content, or of the partial file's last chunk
    uint64_t held;     // a partial file's bytes
    TempFile partial;  // a partial file, held open
};

// The sender waits 20 seconds for the reply; a target that takes longer to digest is answered
// as any other replaced file.
constexpr uint64_t CANDIDATE_DIGEST_MS = 10000;

// Looks for what the target directory holds of the accepted offer, with the features agreed
// for its data phase; reads go through scratch.
void lookForKnownContent(const TargetFile& target, const Offer& offer, int verdict,
                         uint32_t features, uint8_t* scratch, uint32_t scratchSize,
                         KnownContent* known);
// Lets go of what was found without changing it; when the data phase does not come.
void releaseKnownContent(KnownContent* known);
// What the acknowledgement of the reply says of it.
void describeKnownContent(const KnownContent& known, ExtensionRecord* ack);
// The sender's decision as far as what was offered allows it: DECISION_WHOLE unless it chose
// what was offered.
uint8_t allowedDecision(const KnownContent& known, uint8_t decision);
