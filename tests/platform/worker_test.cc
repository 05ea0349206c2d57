// The worker thread: jobs run in the order handed over, and a wait sees a job's results.
#include "platform/worker.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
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
    // One job at a time on a lane, in the order handed over, however many wait.
    for (int i = 1; i < 2000; ++i) osRunOnWorker(recordJob, &log);
    osAwaitWorker();
    ASSERT_EQ(2000u, log.order.size());
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(i, log.order[size_t(i)]);
}

namespace {

struct Meeting {
    std::atomic<bool> arrived{false};
    bool met = false;
};

// Waits a bounded time for the job on the other lane.
void awaitOtherLane(void* context) {
    Meeting* m = static_cast<Meeting*>(context);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!m->arrived.load() && std::chrono::steady_clock::now() < until) sched_yield();
    m->met = m->arrived.load();
}

void arrive(void* context) {
    static_cast<Meeting*>(context)->arrived.store(true);
}

}  // namespace

TEST(Worker, JobsOnDifferentLanesRunSideBySide) {
    osWantWorkerThread();
    Meeting m;
    osRunOnWorker(awaitOtherLane, &m, 1);
    osRunOnWorker(arrive, &m, 2);
    osAwaitWorker();
    EXPECT_TRUE(m.met);
}
