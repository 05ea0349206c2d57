// The worker threads: a ring of jobs each, handed over and waited for through two counters.
#include "platform/worker.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace {

// Jobs come one after another while files arrive, and a wake-up from sleep costs more than a
// small job: a waiting thread may look for a moment before it sleeps, for as long as the
// process's plan allows (threadPlan.h). A lane looked for a millisecond after every file once,
// and on four processors three of them took what the session's threads needed.
//
// Where fewer threads than lanes run, lanes share them, and a ring holds as many jobs as all
// lanes together may have waiting.
constexpr uint32_t RING = WORKER_QUEUE * WORKER_LANES;

// A job number that one thread waits for and another moves on. The wait sleeps in the kernel at
// once: the standard library's wait first yields the processor again and again, and where
// threads outnumber processors each yield is a switch to another thread and back (a receiver
// with a lane on two processors: seven in ten of its switches). On four processors
// /usr/share/doc took 0.402 s against 0.452.
struct Counter {
    std::atomic<uint32_t> number{0};
    std::atomic<uint32_t> sleepers{0};

    uint32_t load(std::memory_order order) const { return number.load(order); }
    // Sleeps unless the number is no longer seen; may return early.
    void wait(uint32_t seen) {
        sleepers.fetch_add(1);
        if (number.load() == seen)
            syscall(SYS_futex, &number, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
        sleepers.fetch_sub(1);
    }
    // Stores a number and wakes the one waiting, if any.
    void store(uint32_t value) {
        number.store(value);
        if (sleepers.load() != 0)
            syscall(SYS_futex, &number, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
};

struct Worker {
    Counter posted;  // number of the last job handed over
    Counter done;    // number of the last job finished
    std::atomic<bool> streaming{false};
    WorkerJob jobs[RING] = {};  // job number n in n % RING
    void* contexts[RING] = {};
    int state = 0;  // 0 not tried, 1 running, 2 none (could not be started)
    std::chrono::microseconds looks{0};
    std::chrono::microseconds streamLooks{0};
};

struct Lanes {
    Worker rings[WORKER_LANES];
    // The lanes' numbers while no thread is planned, apart from the rings, whose threads stay
    // once started.
    Worker onCaller[WORKER_LANES];
    int threads = -1;  // rings with a thread; -1 until the first job
    std::chrono::microseconds callerLooks{0};
};

Lanes lanes;

// Returns once counter differs from (unequal) or reaches (!unequal) value, having looked for it
// for about `looks` before each sleep.
void waitFor(Counter& counter, uint32_t value, bool unequal, std::chrono::microseconds looks) {
    auto reached = [&](uint32_t now) { return unequal ? now != value : int32_t(now - value) >= 0; };
    if (looks.count() == 0) {
        for (;;) {
            uint32_t now = counter.load(std::memory_order_acquire);
            if (reached(now)) return;
            counter.wait(now);
        }
    }
    auto until = std::chrono::steady_clock::now() + looks;
    for (int n = 0;; ++n) {
        uint32_t now = counter.load(std::memory_order_acquire);
        if (reached(now)) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();  // kinder to a sibling hardware thread while looking
#endif
        if ((n & 63) == 63 && std::chrono::steady_clock::now() > until) {
            counter.wait(now);
            until = std::chrono::steady_clock::now() + looks;
        }
    }
}

void* runJobs(void* ring) {
    Worker& worker = *static_cast<Worker*>(ring);
    uint32_t finished = 0;
    for (;;) {
        bool streaming = worker.streaming.load(std::memory_order_relaxed);
        waitFor(worker.posted, finished, true, streaming ? worker.streamLooks : worker.looks);
        uint32_t number = finished + 1;
        worker.jobs[number % RING](worker.contexts[number % RING]);
        finished = number;
        worker.done.store(number);
    }
    return nullptr;
}

// How many threads carry the lanes, and how long their waits look.
void plan(int threads) {
    const ThreadPlan& plan = processThreadPlan();
    lanes.threads = threads < 0 ? 0 : threads > WORKER_LANES ? WORKER_LANES : threads;
    for (Worker& worker : lanes.rings) {
        worker.looks = std::chrono::microseconds(plan.laneLooksUs);
        worker.streamLooks = std::chrono::microseconds(plan.streamLooksUs);
    }
    lanes.callerLooks = std::chrono::microseconds(plan.callerLooksUs);
}

int laneThreads() {
    if (lanes.threads < 0) plan(processThreadPlan().laneThreads);
    return lanes.threads;
}

// The ring that carries a lane: lanes share the threads there are in turn.
Worker& ringOf(int lane) {
    int threads = laneThreads();
    return threads > 0 ? lanes.rings[lane % threads] : lanes.onCaller[lane];
}

bool started(Worker& worker) {
    if (laneThreads() == 0) return false;
    if (worker.state == 0) {
        pthread_t thread;
        worker.state = pthread_create(&thread, nullptr, runJobs, &worker) == 0 ? 1 : 2;
        if (worker.state == 1) pthread_detach(thread);
    }
    return worker.state == 1;
}

}  // namespace

void osWantWorkerThreads(int threads) {
    osAwaitWorker();
    plan(threads);
}

uint32_t osRunOnWorker(WorkerJob job, void* context, int lane) {
    Worker& worker = ringOf(lane);
    uint32_t number = worker.posted.load(std::memory_order_relaxed) + 1;
    // The job's place is free once the one that had it is done.
    waitFor(worker.done, number - RING, false, lanes.callerLooks);
    if (!started(worker)) {
        job(context);
        worker.posted.number.store(number, std::memory_order_relaxed);
        worker.done.number.store(number, std::memory_order_relaxed);
        return number;
    }
    worker.jobs[number % RING] = job;
    worker.contexts[number % RING] = context;
    worker.posted.store(number);
    return number;
}

int osLanesApart() {
    int threads = laneThreads();
    return threads > 0 ? threads : WORKER_LANES;
}

void osLaneStreams(int lane, bool streaming) {
    ringOf(lane).streaming.store(streaming, std::memory_order_relaxed);
}

void osAwaitWorkerJob(uint32_t number, int lane) {
    Worker& worker = ringOf(lane);
    waitFor(worker.done, number, false, lanes.callerLooks);
}

bool osWorkerJobDone(uint32_t number, int lane) {
    return int32_t(ringOf(lane).done.load(std::memory_order_acquire) - number) >= 0;
}

void osAwaitWorker() {
    laneThreads();
    for (Worker& worker : lanes.rings)
        waitFor(worker.done, worker.posted.load(std::memory_order_relaxed), false,
                lanes.callerLooks);
}

WorkerMark osWorkerMark() {
    WorkerMark mark = {};
    for (int lane = 0; lane < WORKER_LANES; ++lane)
        mark.numbers[lane] = ringOf(lane).posted.load(std::memory_order_relaxed);
    return mark;
}

bool osWorkerPassed(const WorkerMark& mark) {
    for (int lane = 0; lane < WORKER_LANES; ++lane)
        if (!osWorkerJobDone(mark.numbers[lane], lane)) return false;
    return true;
}
