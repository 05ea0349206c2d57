// What the receiver holds already of a file it accepted from an extended sender: the target
// itself, of the same size and stamp, which the sender need not send again when it is the same
// file; or the partial file that a broken transfer of the same file left, from whose end the
// sender may go on when its bytes are those of the file. The reply to the header names it; the
// sender's claim opens the data phase, and the receiver decides by comparing the claim with the
// digest of the bytes it holds. That digest never leaves the receiver.
#pragma once

#include <cstdint>

#include "protocol/dataPhase.h"
#include "protocol/digest.h"
#include "protocol/extension.h"
#include "receiver/targetPrep.h"

enum KnownKind : uint8_t { KNOWN_NOTHING = 0, KNOWN_CANDIDATE, KNOWN_PARTIAL };

struct KnownContent {
    KnownKind kind;
    Digest digest;     // of the candidate's whole content, or of all the partial file holds
    uint64_t held;     // a partial file's bytes
    TempFile partial;  // a partial file, held open
};

// The sender waits 20 seconds for the reply; a target or partial file that takes longer to
// digest is answered as if there were none (a partial file is then removed: it would be of no
// use).
constexpr uint64_t CANDIDATE_DIGEST_MS = 10000;

// Looks for what the target directory holds of the accepted offer, with the features agreed
// for its data phase; reads go through scratch.
void lookForKnownContent(const TargetFile& target, const Offer& offer, int verdict,
                         uint32_t features, uint8_t* scratch, uint32_t scratchSize,
                         KnownContent* known);
// Lets go of what was found without changing it; when the data phase does not come.
void releaseKnownContent(KnownContent* known);
// What the acknowledgement of the reply says of it: what is there, never its digest.
void describeKnownContent(const KnownContent& known, ExtensionRecord* ack);
// Whether the sender's claim is about what was named and matches the bytes held.
bool claimMatches(const KnownContent& known, const Claim& claim);
