// The credit flow's two messages as a peer may send them: each reader over an arbitrary
// received block, and what one read written again and read back to the same values.
#include <cstdlib>
#include <cstring>

#include "protocol/creditMessages.h"
#include "protocol/flow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint8_t block[TRANSFER_BLOCK_SIZE];
    static uint8_t out[TRANSFER_BLOCK_SIZE];
    // RECEIVE leaves what follows a short message as it was; zeros stand for that here.
    memset(block, 0, sizeof block);
    uint16_t length = uint16_t(size < sizeof block ? size : sizeof block);
    memcpy(block, data, length);
    uint16_t used = 0;
    CreditGrant grant = {};
    if (readCreditMessage(block, length, &grant) == CREDIT_MESSAGE_OK) {
        writeCreditMessage(out, grant, &used);
        CreditGrant back = {};
        if (readCreditMessage(out, used, &back) != CREDIT_MESSAGE_OK ||
            back.bytesLimit != grant.bytesLimit || back.filesLimit != grant.filesLimit)
            abort();
    }
    DataMarker marker = {};
    if (readDataMarker(block, length, &marker) == CREDIT_MESSAGE_OK) {
        writeDataMarker(out, marker, &used);
        DataMarker back = {};
        if (readDataMarker(out, used, &back) != CREDIT_MESSAGE_OK ||
            back.fileNumber != marker.fileNumber || back.from != marker.from)
            abort();
    }
    return 0;
}
