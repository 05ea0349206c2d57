// The data phase of a file between peers that agreed FEATURE_DIGEST: its chunks, the digest
// behind each one's data, the sender's decision before a file the receiver may have already, and the done
// message that tells the sender what came of the file. docs/extended-transfer.md has the layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/digest.h"
#include "protocol/extension.h"

// Data phase: | CLAIM (1 byte, or 1 + 16 with a digest; only after a candidate or partial file
//             |   was named) | the receiver's MATCH message, only after a claim with a digest |
//             | for each chunk: DATA (1 to DATA_SIZE bytes each, within the chunk)... the last
//             |   one followed in the same message by DIGEST (16) |
// A file of 0 bytes has one chunk: one message of its DIGEST alone.
constexpr uint64_t CHUNK_SIZE = uint64_t(16) << 20;

// What the sender claims of its file when the reply named what the receiver holds of it. The
// receiver compares with the digest of the bytes it holds, and says only whether they match:
// no digest of what a receiver holds ever leaves it.
enum ClaimKind : uint8_t {
    CLAIM_NONE = 0,    // no digest: the data follows from the first byte on
    CLAIM_FILE = 1,    // the digest of the whole file: the candidate is this file when it matches
    CLAIM_PREFIX = 2,  // the digest of the first HELD bytes: the partial file is their copy
};
constexpr size_t CLAIM_MESSAGE_MAX = 1 + DIGEST_SIZE;
struct Claim {
    uint8_t kind;
    Digest digest;  // with CLAIM_FILE and CLAIM_PREFIX
};
// The claim's data message into out (CLAIM_MESSAGE_MAX bytes); its length.
uint16_t writeClaim(const Claim& claim, uint8_t* out);
// A claim of another length, or of a kind not known, counts as CLAIM_NONE.
Claim readClaim(const uint8_t* bytes, uint16_t length);
// Whether the receiver answers the claim with a match message: only a claim with a digest.
inline bool claimAnswered(const Claim& claim) {
    return claim.kind == CLAIM_FILE || claim.kind == CLAIM_PREFIX;
}

// A message from the receiver with its record read once, for a reader that asks several
// questions of it (a done message? a grant? a match? a reply's acknowledgement?): each read
// costs the record's checksum over the whole plain header.
struct ReceiverMessage {
    bool hasRecord;  // a record that passed every check
    bool isNote;     // and the message is laid out as a receiver's note
    ExtensionRecord record;
};
void readReceiverMessage(const uint8_t* block, uint16_t length, ReceiverMessage* m);
// The record when the message is a note of kind, else null.
const ExtensionRecord* noteOf(const ReceiverMessage& m, uint8_t kind);

// The match message: a control message with code 0 and a match record (a MatchWord), zero
// bytes elsewhere; compact or the whole block, as the done message. *length is how much goes
// out. On credit it names the file whose claim it answers (fileNumber, 0 for none).
void writeMatchMessage(uint8_t* block, uint8_t word, bool compact, uint16_t* length,
                       uint32_t fileNumber = 0);
// MATCH_OK with *word when the length bytes are a match message; *fileNumber, when asked for,
// is the file it names (0 for none).
enum MatchStatus { MATCH_OK = 0, MATCH_NOT_MATCH };
int readMatchMessage(const uint8_t* block, uint16_t length, uint8_t* word,
                     uint32_t* fileNumber = nullptr);
int readMatchMessage(const ReceiverMessage& m, uint8_t* word, uint32_t* fileNumber = nullptr);

// A message of the receiver's own between its answers: code 0, a record, zero bytes elsewhere,
// so that nothing of an earlier message goes back with it; compact or the whole block.
void writeReceiverNote(uint8_t* block, const ExtensionRecord& record, bool compact,
                       uint16_t* length);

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
int readDoneMessage(const ReceiverMessage& m, DoneOutcomes* outcomes);
