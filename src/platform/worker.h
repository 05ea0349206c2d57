// A thread beside the caller's that runs one job at a time, so that slow file-system work for
// one file overlaps the caller's network work for the next. Only the caller's thread hands over
// jobs and waits for them. Where no thread can be started, or the process may use fewer than
// four processors, a job runs at once on the caller's.
#pragma once

#include <cstdint>

using WorkerJob = void (*)(void* context);

// Waits for the job handed over before, then hands over this one; returns its number, which
// osAwaitWorkerJob waits for.
uint32_t osRunOnWorker(WorkerJob job, void* context);
// Returns once the job of that number, and every one before it, is done.
void osAwaitWorkerJob(uint32_t number);
// Returns once every job handed over is done.
void osAwaitWorker();
// A thread however few the processors, when called before the first job; for tests of it.
void osWantWorkerThread();
