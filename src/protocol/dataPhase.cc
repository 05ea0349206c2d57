// The data phase's chunks and the done message.
#include "protocol/dataPhase.h"

#include <cstring>

#include "protocol/extension.h"
#include "protocol/message.h"
#include "protocol/transfer.h"

uint64_t chunkEnd(uint64_t offset, uint64_t fileSize) {
    uint64_t end = (offset / CHUNK_SIZE + 1) * CHUNK_SIZE;
    return end < fileSize ? end : fileSize;
}

bool resumeOffsetValid(uint64_t offset, uint64_t fileSize) {
    return offset >= CHUNK_SIZE && offset % CHUNK_SIZE == 0 && offset < fileSize;
}

void writeDoneMessage(uint8_t* block, const DoneOutcomes& outcomes, bool compact,
                      uint16_t* length) {
    // Nothing of an earlier message goes back with it.
    memset(block, 0, EXTENSION_OFFSET);
    writeControlMessage(block, 0);
    ExtensionRecord done = {};
    done.kind = EXT_DONE;
    done.done = outcomes;
    size_t end = 0;
    writeMessageExtension(block, done, &end);
    if (!compact) memset(block + end, 0, TRANSFER_BLOCK_SIZE - end);
    *length = compact ? uint16_t(end) : uint16_t(TRANSFER_BLOCK_SIZE);
}

int readDoneMessage(const uint8_t* block, uint16_t length, DoneOutcomes* outcomes) {
    ExtensionRecord r;
    if (length < sizeof(MessageHeader) || !signatureMatches(block)) return DONE_NOT_DONE;
    if (readMessageExtension(block, length, &r) != EXT_OK || r.kind != EXT_DONE)
        return DONE_NOT_DONE;
    *outcomes = r.done;
    return DONE_OK;
}
