// How many processors the process may use, and what that allows its threads: how many worker
// threads carry the lanes, and how long a thread waiting for another looks before it sleeps.
#pragma once

#include <cstdint>

// The worker's lanes (worker.h); a plan never gives them more threads.
constexpr int PLANNED_LANES_MAX = 3;

// Looking saves a wake-up when a processor is spare for it, and where none is, it takes the time
// of the very thread being waited for; a lane likewise only overlaps work where it has a
// processor of its own.
struct ThreadPlan {
    int laneThreads;         // 0: every job runs on the caller's thread
    uint32_t callerLooksUs;  // a caller waiting for a job
    uint32_t laneLooksUs;    // a lane waiting for the next job
    uint32_t streamLooksUs;  // a lane in a stream of jobs
    uint32_t readLooksUs;    // a session's receive waiting for the first bytes
};

ThreadPlan threadPlanFor(int processors);
// The processors of the process's affinity, at least 1.
int osUsableProcessors();
// The plan for this process's processors, decided at the first call.
const ThreadPlan& processThreadPlan();
