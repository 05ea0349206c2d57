// The flow two extended peers agree on: offers in, the flow out.
#include "protocol/flow.h"

#include <gtest/gtest.h>

// Feeds peers' offers to flowWithin and checks the Flow that comes back. Each row holds the
// features, window and data size a peer offers, then the expected Flow and what inLockStep and
// compactMessages should say of it. The expected values fix the order of decisions: unknown bits
// go, numbers are cut to this program's limits, and a flow that cannot run is replaced by the
// lock-step numbers while unrelated features stay. The LOCK_STEP constant is checked by itself at
// the end.
TEST(Flow, WhatAnOfferAllowsWithinWhatThisProgramTakes) {
    // FEATURE_CREDIT is not part of this mask, so the first row says nothing about it; two later
    // rows cover it, with the flow granted and with it refused.
    const uint32_t ALL =
        FEATURE_FLOW | FEATURE_DIGEST | FEATURE_UNCHANGED | FEATURE_RESUME | FEATURE_ENTRIES;
    struct Row {
        const char* what;
        uint32_t features;
        uint16_t window;
        uint32_t dataSize;
        // Filled by position as features, window, data size, so the rows depend on the order of
        // Flow's members.
        Flow flow;
        // Two separate answers, because a window of one gives true for both: lock-step pace, yet
        // still the flow's compact messages. Only a refused flow gives lock-step without them.
        bool lockStep, compact;
    } rows[] = {
        {"everything, as this program offers it",
         ALL,
         FLOW_WINDOW,
         FLOW_DATA_SIZE,
         {ALL, FLOW_WINDOW, FLOW_DATA_SIZE},
         false,
         true},
        {"more than this program takes is cut to its own",
         FEATURE_FLOW,
         1000,
         1u << 20,
         {FEATURE_FLOW, FLOW_WINDOW, FLOW_DATA_SIZE},
         false,
         true},
        {"a smaller window and data size are taken as they are",
         FEATURE_FLOW,
         4,
         4096,
         {FEATURE_FLOW, 4, 4096},
         false,
         true},
        {"a window of one: the flow's messages, in lock-step",
         FEATURE_FLOW,
         1,
         FLOW_DATA_SIZE,
         {FEATURE_FLOW, 1, FLOW_DATA_SIZE},
         true,
         true},
        {"a window of none: lock-step, other features kept",
         FEATURE_FLOW | FEATURE_DIGEST,
         0,
         FLOW_DATA_SIZE,
         {FEATURE_DIGEST, 1, TRANSFER_BLOCK_SIZE},
         true,
         false},
        {"data messages below the floor: lock-step",
         FEATURE_FLOW,
         8,
         FLOW_DATA_SIZE_MIN - 1,
         {0, 1, TRANSFER_BLOCK_SIZE},
         true,
         false},
        {"data messages at the floor",
         FEATURE_FLOW,
         8,
         FLOW_DATA_SIZE_MIN,
         {FEATURE_FLOW, 8, FLOW_DATA_SIZE_MIN},
         false,
         true},
        {"no flow bit: lock-step whatever the numbers",
         FEATURE_DIGEST,
         32,
         FLOW_DATA_SIZE,
         {FEATURE_DIGEST, 1, TRANSFER_BLOCK_SIZE},
         true,
         false},
        {"candidates and resuming lean on digests",
         FEATURE_FLOW | FEATURE_UNCHANGED | FEATURE_RESUME,
         32,
         FLOW_DATA_SIZE,
         {FEATURE_FLOW, 32, FLOW_DATA_SIZE},
         false,
         true},
        {"the credit flow with the flow and digests",
         FEATURE_FLOW | FEATURE_DIGEST | FEATURE_CREDIT,
         32,
         FLOW_DATA_SIZE,
         {FEATURE_FLOW | FEATURE_DIGEST | FEATURE_CREDIT, 32, FLOW_DATA_SIZE},
         false,
         true},
        {"no credit flow where the flow is refused",
         FEATURE_FLOW | FEATURE_DIGEST | FEATURE_CREDIT,
         0,
         FLOW_DATA_SIZE,
         {FEATURE_DIGEST, 1, TRANSFER_BLOCK_SIZE},
         true,
         false},
        {"bits this program does not know are dropped",
         FEATURE_ENTRIES | 0x80000000u,
         32,
         FLOW_DATA_SIZE,
         {FEATURE_ENTRIES, 1, TRANSFER_BLOCK_SIZE},
         true,
         false},
    };
    for (const Row& r : rows) {
        // For example, FLOW and DIGEST with a window of 0 come back as DIGEST alone, window 1 and
        // TRANSFER_BLOCK_SIZE: the offered data size is dropped together with the flow bit.
        Flow f = flowWithin(r.features, r.window, r.dataSize);
        EXPECT_EQ(r.flow.features, f.features) << r.what;
        EXPECT_EQ(r.flow.window, f.window) << r.what;
        EXPECT_EQ(r.flow.dataSize, f.dataSize) << r.what;
        EXPECT_EQ(r.lockStep, inLockStep(f)) << r.what;
        EXPECT_EQ(r.compact, compactMessages(f)) << r.what;
    }
    // A Flow set to this constant, without any call to flowWithin, has to read as a refused flow
    // does.
    EXPECT_TRUE(inLockStep(LOCK_STEP));
    EXPECT_FALSE(compactMessages(LOCK_STEP));
}
