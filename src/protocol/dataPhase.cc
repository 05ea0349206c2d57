// The data phase's chunks and the done message.
#include "protocol/dataPhase.h"

#include <cstring>

#include "protocol/extension.h"
#include "protocol/message.h"
#include "protocol/flow.h"

// Holds the chunk arithmetic of a file's data and the messages that go with it: the receiver's
// notes and the sender's claim. Done and match messages are an ExtensionRecord of their own kind
// that writeReceiverNote lays out in the block. On the way back readReceiverMessage parses and
// checks the bytes once, and noteOf then picks the record out by kind for each typed reader. A
// claim is plain data bytes without a record.
uint64_t chunkEnd(uint64_t offset, uint64_t fileSize) {
    // An offset on a boundary belongs to the chunk that starts there: 16 MiB gives 32 MiB, cut to
    // 25 MiB in a file of that size.
    uint64_t end = (offset / CHUNK_SIZE + 1) * CHUNK_SIZE;
    return end < fileSize ? end : fileSize;
}

bool resumeOffsetValid(uint64_t offset, uint64_t fileSize) {
    // In a file of 32 MiB only 16 MiB passes: 0 leaves nothing to resume, and 32 MiB is the end.
    return offset >= CHUNK_SIZE && offset % CHUNK_SIZE == 0 && offset < fileSize;
}

void writeReceiverNote(uint8_t* block, const ExtensionRecord& record, bool compact,
                       uint16_t* length) {
    memset(block, 0, EXTENSION_OFFSET);
    // The header comes before the record, whose checksum covers it.
    writeControlMessage(block, 0);
    size_t end = 0;
    writeMessageExtension(block, record, &end);
    if (!compact) memset(block + end, 0, TRANSFER_BLOCK_SIZE - end);
    *length = compact ? uint16_t(end) : uint16_t(TRANSFER_BLOCK_SIZE);
}

void readReceiverMessage(const uint8_t* block, uint16_t length, ReceiverMessage* m) {
    m->hasRecord = readMessageExtension(block, length, &m->record) == EXT_OK;
    // The record is filled in reliably only when hasRecord is set, so noteOf goes by isNote, which
    // includes it.
    m->isNote = m->hasRecord && length >= sizeof(MessageHeader) && signatureMatches(block);
}

const ExtensionRecord* noteOf(const ReceiverMessage& m, uint8_t kind) {
    return m.isNote && m.record.kind == kind ? &m.record : nullptr;
}

void writeDoneMessage(uint8_t* block, const DoneOutcomes& outcomes, bool compact,
                      uint16_t* length) {
    ExtensionRecord done = {};
    done.kind = EXT_DONE;
    done.done = outcomes;
    writeReceiverNote(block, done, compact, length);
}

int readDoneMessage(const ReceiverMessage& m, DoneOutcomes* outcomes) {
    const ExtensionRecord* r = noteOf(m, EXT_DONE);
    if (!r) return DONE_NOT_DONE;
    *outcomes = r->done;
    return DONE_OK;
}

int readDoneMessage(const uint8_t* block, uint16_t length, DoneOutcomes* outcomes) {
    ReceiverMessage m;
    readReceiverMessage(block, length, &m);
    return readDoneMessage(m, outcomes);
}

uint16_t writeClaim(const Claim& claim, uint8_t* out) {
    out[0] = claim.kind;
    if (!claimAnswered(claim)) return 1;
    memcpy(out + 1, claim.digest.bytes, DIGEST_SIZE);
    return uint16_t(CLAIM_MESSAGE_MAX);
}

Claim readClaim(const uint8_t* bytes, uint16_t length) {
    Claim claim = {CLAIM_NONE, {}};
    // The length test comes first, so an empty message is never indexed; a bare one-byte claim
    // also ends here as CLAIM_NONE.
    if (length != CLAIM_MESSAGE_MAX || (bytes[0] != CLAIM_FILE && bytes[0] != CLAIM_PREFIX))
        return claim;
    claim.kind = bytes[0];
    memcpy(claim.digest.bytes, bytes + 1, DIGEST_SIZE);
    return claim;
}

void writeMatchMessage(uint8_t* block, uint8_t word, bool compact, uint16_t* length,
                       uint32_t fileNumber) {
    ExtensionRecord match = {};
    match.kind = EXT_MATCH;
    match.match = word;
    // File number 0 stands for none and is left out of the record; readMatchMessage turns the
    // missing field back into 0.
    match.credit.hasFile = fileNumber != 0;
    match.credit.fileNumber = fileNumber;
    writeReceiverNote(block, match, compact, length);
}

int readMatchMessage(const ReceiverMessage& m, uint8_t* word, uint32_t* fileNumber) {
    const ExtensionRecord* r = noteOf(m, EXT_MATCH);
    if (!r) return MATCH_NOT_MATCH;
    *word = r->match;
    if (fileNumber) *fileNumber = r->credit.hasFile ? r->credit.fileNumber : 0;
    return MATCH_OK;
}

int readMatchMessage(const uint8_t* block, uint16_t length, uint8_t* word,
                     uint32_t* fileNumber) {
    ReceiverMessage m;
    readReceiverMessage(block, length, &m);
    return readMatchMessage(m, word, fileNumber);
}
