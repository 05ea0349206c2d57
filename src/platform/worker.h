// Threads beside the caller's, each running one job at a time, so that slow file-system work
// for some files overlaps the caller's network work for the next; jobs on one lane run in the
// order handed over, jobs on different lanes side by side where each has a thread. Only the
// caller's thread hands over jobs and waits for them. The process's processors decide how many
// threads carry the lanes (threadPlan.h): where fewer run than lanes, lanes share them in turn
// (their jobs then run in the order handed over, so no job may wait for another lane's), and
// where none can be started, or none is planned, a job runs at once on the caller's.
#pragma once

#include <cstdint>

#include "platform/threadPlan.h"

using WorkerJob = void (*)(void* context);

constexpr int WORKER_LANES = PLANNED_LANES_MAX;
// Places for jobs waiting on a lane, the one running among them; a thread that carries several
// lanes has theirs together.
constexpr uint32_t WORKER_QUEUE = 4;

// Hands over the job behind those waiting on the lane, once its thread has a place free; jobs
// that share results must be waited for in between. Returns its number on the lane, which
// osAwaitWorkerJob waits for.
uint32_t osRunOnWorker(WorkerJob job, void* context, int lane = 0);
// How many lanes run apart from one another, for work spread over them in turn: lanes 0 to
// this minus one each have a thread of their own (or all run on the caller's).
int osLanesApart();
// Whether jobs come to the lane in a stream, each soon after the one before: it then looks for
// the next for longer before it sleeps.
void osLaneStreams(int lane, bool streaming);
// Returns once the job of that number on the lane, and every one before it there, is done.
void osAwaitWorkerJob(uint32_t number, int lane = 0);
// Whether it is done, without waiting.
bool osWorkerJobDone(uint32_t number, int lane = 0);
// Returns once every job handed over, on every lane, is done.
void osAwaitWorker();
// Where every lane stands: the last job handed over on each, for work that may still use
// something every lane's jobs so far may use.
struct WorkerMark {
    uint32_t numbers[WORKER_LANES];
};
WorkerMark osWorkerMark();
// Whether every job up to the mark is done, without waiting.
bool osWorkerPassed(const WorkerMark& mark);
// So many threads for the lanes whatever the processors, once every job handed over is done; for
// tests. A job's number from before counts no more.
void osWantWorkerThreads(int threads = WORKER_LANES);
