// The worker threads: a ring of jobs each, handed over and waited for through two counters.
#include "platform/worker.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>

namespace {

// Jobs come one after another while files arrive, and a wake-up from sleep costs more than a
// small job: the caller, waiting for a job it needs done, looks for a moment before it sleeps. A
// lane waiting for work sleeps almost at once: looking costs processor time that the session's
// threads need (a lane looked for a millisecond after every file, and on four processors three
// of them took what the session needed), and more so while the link is slow.
constexpr auto CALLER_LOOKS = std::chrono::microseconds(200);
constexpr auto LANE_LOOKS = std::chrono::microseconds(20);
// A lane in a stream of jobs a few tens of microseconds apart looks as long as a caller does: a
// wake-up for every one of them would cost the caller more than the job saves it.
constexpr auto STREAM_LOOKS = CALLER_LOOKS;

struct Worker {
    std::atomic<uint32_t> posted{0};    // number of the last job handed over
    std::atomic<uint32_t> done{0};      // number of the last job finished
    std::atomic<bool> streaming{false};
    WorkerJob jobs[WORKER_QUEUE] = {};  // job number n in n % WORKER_QUEUE
    void* contexts[WORKER_QUEUE] = {};
    int state = 0;        // 0 not tried, 1 running, 2 none (could not be started, or not wanted)
    bool wanted = false;  // a thread even with few processors
};

Worker workers[WORKER_LANES];

// Returns once counter differs from (unequal) or reaches (!unequal) value, having looked for it
// for about `looks` before each sleep.
void waitFor(const std::atomic<uint32_t>& counter, uint32_t value, bool unequal,
             std::chrono::microseconds looks) {
    auto reached = [&](uint32_t now) { return unequal ? now != value : int32_t(now - value) >= 0; };
    auto until = std::chrono::steady_clock::now() + looks;
    for (int n = 0;; ++n) {
        uint32_t now = counter.load(std::memory_order_acquire);
        if (reached(now)) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();  // kinder to a sibling hardware thread while looking
#endif
        if ((n & 63) == 63 && std::chrono::steady_clock::now() > until) {
            counter.wait(now, std::memory_order_acquire);
            until = std::chrono::steady_clock::now() + looks;
        }
    }
}

void* runJobs(void* lane) {
    Worker& worker = *static_cast<Worker*>(lane);
    uint32_t finished = 0;
    for (;;) {
        bool streaming = worker.streaming.load(std::memory_order_relaxed);
        waitFor(worker.posted, finished, true, streaming ? STREAM_LOOKS : LANE_LOOKS);
        uint32_t number = finished + 1;
        worker.jobs[number % WORKER_QUEUE](worker.contexts[number % WORKER_QUEUE]);
        finished = number;
        worker.done.store(number, std::memory_order_release);
        worker.done.notify_one();
    }
    return nullptr;
}

// Both sides look for work without sleeping for a while, and on a machine of few processors the
// receiver's two threads and a sender there would keep each other from running: there the jobs
// run on the caller's thread.
constexpr int PROCESSORS_FOR_A_WORKER = 4;

int usableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return CPU_COUNT(&set);
}

bool started(Worker& worker) {
    if (worker.state == 0 && !worker.wanted && usableProcessors() < PROCESSORS_FOR_A_WORKER)
        worker.state = 2;
    if (worker.state == 0) {
        pthread_t thread;
        worker.state = pthread_create(&thread, nullptr, runJobs, &worker) == 0 ? 1 : 2;
        if (worker.state == 1) pthread_detach(thread);
    }
    return worker.state == 1;
}

}  // namespace

void osWantWorkerThread() {
    for (Worker& worker : workers) worker.wanted = true;
}

uint32_t osRunOnWorker(WorkerJob job, void* context, int lane) {
    Worker& worker = workers[lane];
    uint32_t number = worker.posted.load(std::memory_order_relaxed) + 1;
    // The job's place is free once the one that had it is done.
    osAwaitWorkerJob(number - WORKER_QUEUE, lane);
    if (!started(worker)) {
        job(context);
        worker.posted.store(number, std::memory_order_relaxed);
        worker.done.store(number, std::memory_order_relaxed);
        return number;
    }
    worker.jobs[number % WORKER_QUEUE] = job;
    worker.contexts[number % WORKER_QUEUE] = context;
    worker.posted.store(number, std::memory_order_release);
    worker.posted.notify_one();
    return number;
}

void osLaneStreams(int lane, bool streaming) {
    workers[lane].streaming.store(streaming, std::memory_order_relaxed);
}

void osAwaitWorkerJob(uint32_t number, int lane) {
    waitFor(workers[lane].done, number, false, CALLER_LOOKS);
}

bool osWorkerJobDone(uint32_t number, int lane) {
    return int32_t(workers[lane].done.load(std::memory_order_acquire) - number) >= 0;
}

void osAwaitWorker() {
    for (int lane = 0; lane < WORKER_LANES; ++lane)
        osAwaitWorkerJob(workers[lane].posted.load(std::memory_order_relaxed), lane);
}
