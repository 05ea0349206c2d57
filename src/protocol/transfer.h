// One transfer on a NetBIOS session: where its messages go, the blocks they pass through, and
// what it copied. The driver makes it from the settings and lends it to the session.
#pragma once

#include <cstdint>

#include "protocol/extension.h"

// Every message of the plain transfer has room in a block of this size.
constexpr int TRANSFER_BLOCK_SIZE = 20000;

struct TransferTotals {
    // Wider than the original 32 bits so that transfers of 2 GiB and more count right.
    long filesCopied;
    long bytesCopied;
    // Between extended peers: files that the target held already, and so were not sent.
    long filesUnchanged;
    long bytesUnchanged;
    // Links and directories made as entries between extended peers, and entries that were not
    // sent at all (special files; links and empty directories a receiver cannot take).
    long entriesMade;
    long entriesSkipped;
};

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
    flow.features = agreeableFeatures(features) & ~uint32_t(FEATURE_FLOW);
    if (!(features & FEATURE_FLOW) || window < 1 || dataSize < FLOW_DATA_SIZE_MIN) return flow;
    flow.features |= FEATURE_FLOW;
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

struct Transfer {
    uint8_t adapter;
    uint8_t session;  // the open session's number, 0 while there is none
    // Every reply and every control message passes through block; a sender also makes its
    // next header in headerBlock while a verdict is awaited. TRANSFER_BLOCK_SIZE bytes each.
    // File data goes through dataBlock, of DATA_BLOCK_SIZE bytes.
    uint8_t* block;
    uint8_t* headerBlock;
    uint8_t* dataBlock;
    TransferTotals totals;
    Flow flow;  // LOCK_STEP when a session begins
    // A receiver's outcomes not yet sent: they go out in one done message before its next
    // answer to the sender.
    DoneOutcomes unsentDones;
};

// SEND and RECEIVE on the transfer's session; the NetBIOS return code. A message sent
// withNext waits for the ones after it and goes out with them, at the latest when the session
// next waits for the peer: a window's small messages then cost each side one wake-up for many.
uint8_t transferSend(const Transfer* transfer, const uint8_t* bytes, uint16_t length,
                     bool withNext = false);
uint8_t transferReceive(const Transfer* transfer, uint8_t* buffer, uint16_t capacity,
                        uint16_t* length);
