// The data phase of a file between peers that agreed FEATURE_DIGEST: its chunks, the digest
// behind each one's data, the sender's decision before a file the receiver may have already, and the done
// message that tells the sender what came of the file. docs/extended-transfer.md has the layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/digest.h"
#include "protocol/extension.h"

// Data phase: | DECISION (1 byte; only after a candidate or resume offer) |
//             | for each chunk: DATA (1 to DATA_SIZE bytes each, within the chunk)... the last
//             |   one followed in the same message by DIGEST (16) |
// A file of 0 bytes has one chunk: one message of its DIGEST alone.
constexpr uint64_t CHUNK_SIZE = uint64_t(16) << 20;

enum Decision : uint8_t {
    DECISION_WHOLE = 0,   // the data follows from the first byte on
    DECISION_SAME = 1,    // the target holds this file: nothing follows
    DECISION_RESUME = 2,  // the data follows from the offered offset on
};

// Where the chunk that holds offset ends, within a file of fileSize bytes.
uint64_t chunkEnd(uint64_t offset, uint64_t fileSize);
// The chunk before a resume offset: it must be a whole chunk, short of the end of the file.
bool resumeOffsetValid(uint64_t offset, uint64_t fileSize);

// The done message: a control message with code 0 and a done record of 1 to DONE_OUTCOMES_MAX
// outcomes, zero bytes elsewhere; compact (up to the end of its record) when the flow is agreed,
// else the whole block of TRANSFER_BLOCK_SIZE bytes. *length is how much goes out.
void writeDoneMessage(uint8_t* block, const DoneOutcomes& outcomes, bool compact,
                      uint16_t* length);
// DONE_OK with *outcomes when the length bytes are a done message.
enum DoneStatus { DONE_OK = 0, DONE_NOT_DONE };
int readDoneMessage(const uint8_t* block, uint16_t length, DoneOutcomes* outcomes);
