// The process's involuntary context switches, from getrusage.
#include "platform/processorShare.h"

#include <sys/resource.h>

uint64_t osProcessorsTaken() {
    rusage usage = {};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return uint64_t(usage.ru_nivcsw);
}
