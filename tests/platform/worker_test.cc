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
    osWantWorkerThreads();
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
    osWantWorkerThreads();
    Meeting m;
    osRunOnWorker(awaitOtherLane, &m, 1);
    osRunOnWorker(arrive, &m, 2);
    osAwaitWorker();
    EXPECT_TRUE(m.met);
}

namespace {

struct Step {
    int lane;
    pthread_t ranOn;
};

struct Steps {
    std::vector<Step> steps;
    std::vector<size_t> order[WORKER_LANES];  // each lane's jobs as they ran
};

struct StepJob {
    Steps* steps;
    size_t index;
    int lane;
};

void stepJob(void* context) {
    StepJob* job = static_cast<StepJob*>(context);
    job->steps->steps[job->index] = {job->lane, pthread_self()};
    job->steps->order[job->lane].push_back(job->index);
}

}  // namespace

// However many threads carry the three lanes, a lane's jobs run in the order handed over, every
// wait sees its job done, and none runs on the caller's thread unless no thread is planned.
TEST(Worker, LanesShareTheThreadsThereAre) {
    constexpr size_t JOBS = 600;
    for (int threads : {3, 2, 1, 0}) {
        SCOPED_TRACE(threads);
        osWantWorkerThreads(threads);
        EXPECT_EQ(threads > 0 ? threads : WORKER_LANES, osLanesApart());
        Steps steps;
        steps.steps.resize(JOBS);
        std::vector<StepJob> jobs(JOBS);
        uint32_t numbers[WORKER_LANES] = {};
        for (size_t i = 0; i < JOBS; ++i) {
            int lane = int(i % WORKER_LANES);
            jobs[i] = {&steps, i, lane};
            uint32_t number = osRunOnWorker(stepJob, &jobs[i], lane);
            // Numbers grow on a lane, whatever else shares its thread.
            EXPECT_GT(int32_t(number - numbers[lane]), 0) << i;
            numbers[lane] = number;
            if (i % 7 == 0) {
                osAwaitWorkerJob(number, lane);
                EXPECT_TRUE(osWorkerJobDone(number, lane));
                EXPECT_EQ(lane, steps.steps[i].lane) << i;
            }
        }
        osAwaitWorker();
        for (int lane = 0; lane < WORKER_LANES; ++lane) {
            ASSERT_EQ(JOBS / WORKER_LANES, steps.order[lane].size());
            for (size_t k = 0; k < steps.order[lane].size(); ++k)
                EXPECT_EQ(k * WORKER_LANES + size_t(lane), steps.order[lane][k]);
        }
        std::vector<pthread_t> seen;
        for (size_t i = 0; i < JOBS; ++i) {
            ASSERT_EQ(jobs[i].lane, steps.steps[i].lane) << i;
            pthread_t t = steps.steps[i].ranOn;
            EXPECT_EQ(threads == 0, bool(pthread_equal(t, pthread_self()))) << i;
            bool known = false;
            for (pthread_t s : seen) known = known || pthread_equal(s, t);
            if (!known) seen.push_back(t);
        }
        EXPECT_EQ(size_t(threads > 0 ? threads : 1), seen.size());
    }
}
