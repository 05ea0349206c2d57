// When a session's reads look before they sleep, from the times of its recent reads.
#include "nbt/readShare.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Read {
    uint64_t startUs;
    uint64_t endUs;
};

struct Case {
    const char* what;
    std::vector<Read> reads;
    bool looks;
};

TEST(ReadShare, ReadsLookOnlyWhileTheSessionIsBusyForMostOfItsTime) {
    const Case cases[] = {
        {"before any read", {}, true},
        {"work between short waits", {{0, 100}, {500, 600}, {1000, 1100}}, true},
        // A link that sets the pace: the thread waits three times as long as it works.
        {"waits longer than the work", {{0, 100}, {200, 500}, {600, 900}, {1000, 1300}}, false},
        {"the first wait alone counts no work", {{0, 5000}}, false},
        // The long wait at the start fades once the files stream in.
        {"a long wait long ago", {{0, 15000}, {40000, 40010}, {60000, 60010}, {80000, 80010}},
         true},
        {"a clock that does not move", {{700, 700}, {700, 700}}, true},
        {"a start before the last end", {{0, 100}, {50, 60}}, false},
    };
    for (const Case& c : cases) {
        ReadShare share;
        for (const Read& r : c.reads) noteRead(&share, r.startUs, r.endUs);
        EXPECT_EQ(readLooks(share), c.looks) << c.what;
        EXPECT_LE(share.waitedUs + share.busyUs, READ_SHARE_WINDOW_US) << c.what;
    }
}

}  // namespace
