// How long a keyed receiver waits before it answers the next key share after failed proofs:
// an active attacker gets one guess a session, and with this a few guesses a minute at most.
#pragma once

#include <cstdint>

// The first failure holds the next answer back 1 s, every further one twice as long as the
// one before, at most 10 s; a proof that checks ends the delays.
constexpr uint64_t PROOF_DELAY_FIRST_MS = 1000;
constexpr uint64_t PROOF_DELAY_MAX_MS = 10000;

struct ProofPacing {
    unsigned failures;     // since the last proof that checked
    uint64_t notBeforeMs;  // no key reply before this time
};

void noteProofFailed(ProofPacing* pacing, uint64_t nowMs);
void noteProofChecked(ProofPacing* pacing);
// How long the next key reply has to wait from nowMs: 0 when it may go at once.
uint64_t keyReplyWaitMs(const ProofPacing& pacing, uint64_t nowMs);
