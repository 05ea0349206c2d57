// The worker thread: jobs run in the order handed over, and a wait sees a job's results.
#include "platform/worker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <vector>

namespace {

struct Log {
    std::vector<int> order;
    pthread_t ranOn = {};
};

int nextValue = 0;

void recordJob(void* context) {
    Log* log = static_cast<Log*>(context);
    log->order.push_back(nextValue++);
    log->ranOn = pthread_self();
}

}  // namespace

TEST(Worker, JobsRunInTurnOffTheCallersThreadAndAWaitSeesTheirResults) {
    osWantWorkerThread();
    Log log;
    uint32_t first = osRunOnWorker(recordJob, &log);
    osAwaitWorkerJob(first);
    ASSERT_EQ(1u, log.order.size());
    EXPECT_FALSE(pthread_equal(log.ranOn, pthread_self()));
    // Handing over waits for the job before, so results are never written by two at once.
    for (int i = 1; i < 2000; ++i) osRunOnWorker(recordJob, &log);
    osAwaitWorker();
    ASSERT_EQ(2000u, log.order.size());
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(i, log.order[size_t(i)]);
}
