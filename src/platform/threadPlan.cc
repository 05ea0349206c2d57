// The threads' plan from the processor count, as measured with bench/ (bench/README.md).
#include "platform/threadPlan.h"

#include <sched.h>

namespace {

// Busy whatever the lanes do: the session's thread, and the peer's where it shares the machine
// (a copy on one workstation, or a test): lanes beyond what is left only take turns with them.
constexpr int SESSION_THREADS = 2;
// The one processor of the service thread, the shell and the rest, which lanes leave alone: on
// four processors a second lane cost the 5,000-file tree a fifth more time than one did.
constexpr int LEFT_FREE = 1;
// Lanes making files in one directory wait for its lock: on 15 processors three lanes took the
// tree as long as one, for a third more processor time, and two were the fastest.
constexpr int LANE_THREADS_MAX = 2;
// Looking pays only where every busy thread could look on a processor of its own and still
// leave as many free. There a wake-up costs more than a short look: on 15 processors the tree
// took a tenth longer without, and the 256 MiB file half as long again.
constexpr int LOOKING_SHARE = 2;
constexpr uint32_t CALLER_LOOKS_US = 200;
constexpr uint32_t LANE_LOOKS_US = 20;
// A lane in a stream of jobs a few tens of microseconds apart looks as long as a caller does: a
// wake-up for every one of them would cost the caller more than the job saves it.
constexpr uint32_t STREAM_LOOKS_US = CALLER_LOOKS_US;
constexpr uint32_t READ_LOOKS_US = 1000;

}  // namespace

ThreadPlan threadPlanFor(int processors) {
    ThreadPlan plan = {};
    int lanes = processors - SESSION_THREADS - LEFT_FREE;
    plan.laneThreads = lanes < 0 ? 0 : lanes > LANE_THREADS_MAX ? LANE_THREADS_MAX : lanes;
    if (processors >= LOOKING_SHARE * (SESSION_THREADS + plan.laneThreads)) {
        plan.callerLooksUs = CALLER_LOOKS_US;
        plan.laneLooksUs = LANE_LOOKS_US;
        plan.streamLooksUs = STREAM_LOOKS_US;
        plan.readLooksUs = READ_LOOKS_US;
    }
    return plan;
}

int osUsableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

const ThreadPlan& processThreadPlan() {
    static const ThreadPlan plan = threadPlanFor(osUsableProcessors());
    return plan;
}
