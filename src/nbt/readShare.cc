// The share of a session's recent time spent waiting in its reads.
#include "nbt/readShare.h"

bool readLooks(const ReadShare& share) {
    uint64_t all = share.waitedUs + share.busyUs;
    return share.waitedUs * 100 <= READ_LOOKS_IDLE_PERCENT * all;
}

void noteRead(ReadShare* share, uint64_t startUs, uint64_t endUs) {
    if (share->lastEndUs != 0 && startUs > share->lastEndUs)
        share->busyUs += startUs - share->lastEndUs;
    if (endUs > startUs) share->waitedUs += endUs - startUs;
    share->lastEndUs = endUs;
    while (share->waitedUs + share->busyUs > READ_SHARE_WINDOW_US) {
        share->waitedUs /= 2;
        share->busyUs /= 2;
    }
}
