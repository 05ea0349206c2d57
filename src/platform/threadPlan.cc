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
// Looking pays only where every busy thread could look on a processor of its own and still
// leave as many free. There a wake-up costs more than a short look: on 15 processors the trees
// took a fifth longer without.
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
    plan.laneThreads = lanes < 0 ? 0 : lanes > PLANNED_LANES_MAX ? PLANNED_LANES_MAX : lanes;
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
