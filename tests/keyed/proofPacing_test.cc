/*
 * Feeds made-up clock values to the pacing of failed proofs, so the whole schedule of waits is
 * checked without sleeping.
 */
#include "keyed/proofPacing.h"

#include <gtest/gtest.h>

TEST(ProofPacing, DoublesFromOneSecondToTenAndEndsWithAProofThatChecks) {
    ProofPacing pacing{};
    EXPECT_EQ(0u, keyReplyWaitMs(pacing, 5000));
    const uint64_t expected[] = {1000, 2000, 4000, 8000, 10000, 10000, 10000};
    uint64_t now = 100000;
    for (uint64_t delay : expected) {
        noteProofFailed(&pacing, now);
        EXPECT_EQ(delay, keyReplyWaitMs(pacing, now));
        EXPECT_EQ(delay / 2, keyReplyWaitMs(pacing, now + delay / 2));
        EXPECT_EQ(0u, keyReplyWaitMs(pacing, now + delay));
        // One millisecond past the wait's end: a failure after an expired wait still doubles it.
        now += delay + 1;
    }
    // A hundred failures at one instant neither add up nor overflow the doubling.
    for (int i = 0; i < 100; ++i) noteProofFailed(&pacing, now);
    EXPECT_EQ(10000u, keyReplyWaitMs(pacing, now));
    noteProofChecked(&pacing);
    EXPECT_EQ(0u, keyReplyWaitMs(pacing, now));
    noteProofFailed(&pacing, now);
    EXPECT_EQ(1000u, keyReplyWaitMs(pacing, now));
}
