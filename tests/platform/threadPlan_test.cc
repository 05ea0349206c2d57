// The threads' plan: lanes only on processors the session's threads leave, and no thread looking
// for another's work where a processor is not to spare for it.
#include "platform/threadPlan.h"

#include <gtest/gtest.h>

TEST(ThreadPlan, LanesAndLookingFollowTheProcessors) {
    struct Case {
        int processors;
        int lanes;
        bool looks;
    };
    const Case cases[] = {
        {0, 0, false}, {1, 0, false}, {2, 0, false}, {3, 0, false}, {4, 1, false},
        {5, 2, false}, {7, 2, false}, {8, 2, true},  {15, 2, true}, {1024, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processors);
        ThreadPlan plan = threadPlanFor(c.processors);
        EXPECT_EQ(c.lanes, plan.laneThreads);
        EXPECT_LE(plan.laneThreads, PLANNED_LANES_MAX);
        for (uint32_t looks :
             {plan.callerLooksUs, plan.laneLooksUs, plan.streamLooksUs, plan.readLooksUs})
            EXPECT_EQ(c.looks, looks > 0);
    }
}
