// Delays after failed proofs, doubling to a bound.
#include "keyed/proofPacing.h"

void noteProofFailed(ProofPacing* pacing, uint64_t nowMs) {
    uint64_t delay = PROOF_DELAY_FIRST_MS;
    // failures still counts only the earlier ones: 0, 1, 2, 3 give 1000, 2000, 4000, 8000 ms, and
    // 4 gives 16000, cut to 10000. Stopping at the bound also keeps delay from overflowing.
    for (unsigned i = 0; i < pacing->failures && delay < PROOF_DELAY_MAX_MS; ++i) delay *= 2;
    if (delay > PROOF_DELAY_MAX_MS) delay = PROOF_DELAY_MAX_MS;
    // Stays at the maximum, since wrapping to 0 would bring back the shortest delay.
    if (pacing->failures < UINT32_MAX) ++pacing->failures;
    pacing->notBeforeMs = nowMs + delay;
}

void noteProofChecked(ProofPacing* pacing) {
    *pacing = {};
}

uint64_t keyReplyWaitMs(const ProofPacing& pacing, uint64_t nowMs) {
    // Compared first, because the unsigned subtraction would wrap once the time has passed.
    return nowMs < pacing.notBeforeMs ? pacing.notBeforeMs - nowMs : 0;
}
