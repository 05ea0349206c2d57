// One transfer on a NetBIOS session: where its messages go, the blocks they pass through, and
// what it copied. The driver makes it from the settings and lends it to the session.
#pragma once

#include <cstdint>

#include "protocol/extension.h"
#include "protocol/flow.h"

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

// Where a transfer's messages go instead of its NetBIOS session: a script of a peer's messages in
// the tests and the fuzz targets. Both return a NetBIOS return code.
struct MessageLink {
    void* context;
    uint8_t (*send)(void* context, const uint8_t* bytes, uint16_t length, bool withNext);
    uint8_t (*receive)(void* context, uint8_t* buffer, uint16_t capacity, uint16_t* length);
};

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
    // Null for the session's NetBIOS commands, which is what the driver makes.
    const MessageLink* link = nullptr;
    // Outcomes a receiver has sent in done messages: the credit flow settles files by them.
    uint32_t outcomesSent = 0;
};

// SEND and RECEIVE on the transfer's session (or its link); the NetBIOS return code. A message sent
// withNext waits for the ones after it and goes out with them, at the latest when the session
// next waits for the peer: a window's small messages then cost each side one wake-up for many.
uint8_t transferSend(const Transfer* transfer, const uint8_t* bytes, uint16_t length,
                     bool withNext = false);
uint8_t transferReceive(const Transfer* transfer, uint8_t* buffer, uint16_t capacity,
                        uint16_t* length);
