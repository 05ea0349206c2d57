// The threads' plan: lanes only on processors the session's threads leave, and no thread looking
// for another's work where a processor is not to spare for it.
#include "platform/threadPlan.h"

#include <gtest/gtest.h>

TEST(ThreadPlan, LanesAndLookingFollowTheProcessors) {
    struct Case {
        int processors;
        int lanes;
        bool looks;
        bool callerFinishes;
    };
    const Case cases[] = {
        {0, 0, false, false},  {1, 0, false, false}, {2, 0, false, false},
        {3, 0, false, false},  {4, 1, false, true},  {5, 2, false, false},
        {7, 2, false, false},  {8, 2, true, false},  {15, 2, true, false},
        {1024, 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processors);
        ThreadPlan plan = threadPlanFor(c.processors);
        EXPECT_EQ(c.lanes, plan.laneThreads);
        EXPECT_EQ(c.callerFinishes, plan.callerFinishes);
        EXPECT_LE(plan.laneThreads, PLANNED_LANES_MAX);
        for (uint32_t looks :
             {plan.callerLooksUs, plan.laneLooksUs, plan.streamLooksUs, plan.readLooksUs})
            EXPECT_EQ(c.looks, looks > 0);
    }
}
