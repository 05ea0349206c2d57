// Whether the process has the processors to itself: how often the system took one from any of
// its threads to run other work.
#pragma once

#include <cstdint>

// Involuntary context switches of the process's threads so far.
uint64_t osProcessorsTaken();
