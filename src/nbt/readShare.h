// Whether a session's reads look for bytes before they sleep. Looking saves the wake-up where
// the thread has work waiting on every message; where the peer or the link sets the pace, the
// thread spends most of its time waiting, and looking only turns that wait into processor time.
#pragma once

#include <cstdint>

struct ReadShare {
    uint64_t lastEndUs = 0;  // when the last read returned; 0 before the first
    uint64_t waitedUs = 0;   // recent time inside reads
    uint64_t busyUs = 0;     // recent time between reads
};

// True while reads took at most READ_LOOKS_IDLE_PERCENT of the recent time.
bool readLooks(const ReadShare& share);
// A read from startUs to endUs; what lies longer ago than about READ_SHARE_WINDOW_US fades.
void noteRead(ReadShare* share, uint64_t startUs, uint64_t endUs);

constexpr uint64_t READ_SHARE_WINDOW_US = 20000;
constexpr uint64_t READ_LOOKS_IDLE_PERCENT = 60;
