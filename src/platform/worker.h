// Threads beside the caller's, each running one job at a time, so that slow file-system work
// for some files overlaps the caller's network work for the next; jobs on one lane run in the
// order handed over, jobs on different lanes side by side. Only the caller's thread hands over
// jobs and waits for them. Where no thread can be started, or the process may use fewer than
// four processors, a job runs at once on the caller's.
#pragma once

#include <cstdint>

using WorkerJob = void (*)(void* context);

constexpr int WORKER_LANES = 3;
constexpr uint32_t WORKER_QUEUE = 4;  // jobs that may wait on a lane, the one running among them

// Hands over the job behind those waiting on the lane, once fewer than WORKER_QUEUE are; jobs
// that share results must be waited for in between. Returns its number on the lane, which
// osAwaitWorkerJob waits for.
uint32_t osRunOnWorker(WorkerJob job, void* context, int lane = 0);
// Whether jobs come to the lane in a stream, each soon after the one before: it then looks for
// the next for longer before it sleeps.
void osLaneStreams(int lane, bool streaming);
// Returns once the job of that number on the lane, and every one before it there, is done.
void osAwaitWorkerJob(uint32_t number, int lane = 0);
// Whether it is done, without waiting.
bool osWorkerJobDone(uint32_t number, int lane = 0);
// Returns once every job handed over, on every lane, is done.
void osAwaitWorker();
// A thread however few the processors, when called before the first job; for tests of it.
void osWantWorkerThread();
