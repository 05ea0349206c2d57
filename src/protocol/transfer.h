// One transfer on a NetBIOS session: where its messages go, the blocks they pass through, and
// what it copied. The driver makes it from the settings and lends it to the session.
#pragma once

#include <cstdint>

// Every message of the plain transfer has room in a block of this size.
constexpr int TRANSFER_BLOCK_SIZE = 20000;

struct TransferTotals {
    // Wider than the original 32 bits so that transfers of 2 GiB and more count right.
    long filesCopied;
    long bytesCopied;
};

struct Transfer {
    uint8_t adapter;
    uint8_t session;  // the open session's number, 0 while there is none
    // Every reply and every control message a receiver reads passes through block; a sender
    // also makes its next header in headerBlock while a verdict is awaited, and reads file data
    // into dataBlock while the verdict on it is on its way. TRANSFER_BLOCK_SIZE bytes each.
    uint8_t* block;
    uint8_t* headerBlock;
    uint8_t* dataBlock;
    TransferTotals totals;
};

// SEND and RECEIVE on the transfer's session; the NetBIOS return code.
uint8_t transferSend(const Transfer* transfer, const uint8_t* bytes, uint16_t length);
uint8_t transferReceive(const Transfer* transfer, uint8_t* buffer, uint16_t capacity,
                        uint16_t* length);
