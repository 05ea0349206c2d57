// What two extended peers agree on for their data phase: the features both use, how many files
// may be open ahead of their data, and the size of data messages. Pure: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/extension.h"
#include "protocol/message.h"

// What the two sides of a session agreed beyond the plain transfer; nothing before an extended
// receiver's first acknowledgement, and nothing ever with a plain peer.
struct Flow {
    uint32_t features;  // ExtensionFeature bits both use
    uint16_t window;    // files whose headers may go ahead of their data; 1 in lock-step
    uint32_t dataSize;  // the largest data message
};

// What this program offers and takes: a window of 32 files and data messages of 60 KiB (15
// pages, so that reads and writes stay on page boundaries). A file above FLOW_LARGE_FILE
// closes the window, so that no large file waits behind others with its size and stamp taken.
constexpr uint16_t FLOW_WINDOW = 32;
constexpr uint32_t FLOW_DATA_SIZE = 61440;
// The data block: a data message, and behind the last one of a chunk its digest.
constexpr uint32_t DATA_BLOCK_SIZE = FLOW_DATA_SIZE + DIGEST_SIZE;
constexpr uint64_t FLOW_LARGE_FILE = uint64_t(1) << 20;
constexpr Flow LOCK_STEP = {0, 1, TRANSFER_BLOCK_SIZE};
// Data messages smaller than this cost more in messages than they carry (a peer could have a
// file sent byte by byte).
constexpr uint32_t FLOW_DATA_SIZE_MIN = 512;

// The flow that an offer or an acknowledgement of these features, window and data size allows,
// within what this program takes: without the flow (lock-step, the other features kept) for a
// window below 1 or a data size below FLOW_DATA_SIZE_MIN.
inline Flow flowWithin(uint32_t features, uint16_t window, uint32_t dataSize) {
    Flow flow = LOCK_STEP;
    uint32_t agreeable = agreeableFeatures(features);
    flow.features = agreeable & ~uint32_t(FEATURE_FLOW | FEATURE_CREDIT);
    if (!(features & FEATURE_FLOW) || window < 1 || dataSize < FLOW_DATA_SIZE_MIN) return flow;
    flow.features |= agreeable & (FEATURE_FLOW | FEATURE_CREDIT);
    flow.window = window < FLOW_WINDOW ? window : FLOW_WINDOW;
    flow.dataSize = dataSize < FLOW_DATA_SIZE ? dataSize : FLOW_DATA_SIZE;
    return flow;
}

// A window's headers and their replies go out in groups of this many, so that the peer starts
// on the first ones while the rest are made: a whole window at once leaves each side idle
// while the other works through it.
constexpr size_t FLOW_GROUP = 8;

// Whether the message about the file that makes `open` files open ends a group.
inline bool endsGroup(size_t open) {
    return open % FLOW_GROUP == 0;
}

// Lock-step: one file at a time, its verdict and data before the next header. What the window
// says, on both sides.
inline bool inLockStep(const Flow& flow) {
    return flow.window <= 1;
}

// The credit flow: headers and small files' data go on without waiting for verdicts, within
// what the receiver grants. What the agreeing reply says holds from the next header on.
inline bool onCredit(const Flow& flow) {
    return (flow.features & FEATURE_CREDIT) != 0;
}

// Control messages that carry only their meaningful bytes: with the flow bit, whatever the
// window.
inline bool compactMessages(const Flow& flow) {
    return (flow.features & FEATURE_FLOW) != 0;
}
