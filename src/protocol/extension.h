// The extension record: what two SKIFLINK for Linux workstations tell each other beyond the
// plain fields, in the bytes of a control message that every plain reader ignores. Pure codec;
// the layout is written down in docs/extended-transfer.md.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/creditFields.h"
#include "protocol/digest.h"

// Record: | MAGIC "SKXR" (4) | VERSION (1) | KIND (1) | LENGTH (16, of the fields) |
//         | CRC-32 (32, of the plain header it travels with, the 8 bytes before it and the
//         |   fields) | FIELDS (LENGTH bytes) |
// Field:  | TYPE (8) | LENGTH (16) | VALUE (LENGTH bytes) |
// Every number big-endian.
constexpr size_t EXTENSION_OFFSET = 384;  // in the control message; the plain header ends at 375
constexpr size_t EXTENSION_HEADER_SIZE = 12;
constexpr uint8_t EXTENSION_VERSION = 1;

enum ExtensionKind : uint8_t {
    EXT_FILE_HEADER = 1,      // a file header of an extended sender
    EXT_ACKNOWLEDGEMENT = 2,  // an extended receiver's reply to a header or probe
    EXT_PROBE = 3,            // a header every receiver refuses, sent to learn which it is
    EXT_FLUSH = 4,            // with an agreed window: the data of every open file follows now
    EXT_DONE = 5,             // with FEATURE_DIGEST: what came of a file whose data phase ended
    EXT_MATCH = 6,            // the receiver's word on the sender's claim about a file it holds
    // 7 and 8 belong to the credit flow (protocol/creditFields.h).
};

enum ExtensionField : uint8_t {
    FIELD_NAME = 1,        // the file's name as Linux holds it: 1 to 255 bytes, no zero byte
    FIELD_DIRECTORY = 2,   // its directory below the starting one, "/" between names, 0 to 4095
    FIELD_SIZE = 3,        // 64 bits
    FIELD_MODIFIED = 4,    // seconds since 1970-01-01 UTC (64 bits, signed), nanoseconds (32)
    FIELD_MODE = 5,        // permission bits (32)
    FIELD_FEATURES = 16,   // what a sender offers, or an acknowledging receiver agrees to (32)
    FIELD_WINDOW = 17,     // with FEATURE_FLOW: files whose headers may go ahead of data (16)
    FIELD_DATA_SIZE = 18,  // with FEATURE_FLOW: the largest data message, in bytes (32)
    // 19 and 20 carried the receiver's own digests in an earlier build: never again.
    FIELD_OUTCOME = 21,    // in a done record: what came of each file, 1 to DONE_OUTCOMES_MAX
                           // bytes (FileOutcome), in the order of their data
    FIELD_CANDIDATE = 22,  // no value: the target has a file of the header's size and stamp
    FIELD_PARTIAL = 23,    // a partial file holds the first HELD bytes of the file (64)
    FIELD_MATCH = 24,      // in a match record: a MatchWord (8)
    // The keyed transfer's handshake (docs/keyed-transfer.md), in a probe and its reply.
    FIELD_KEY_SHARE = 25,   // the end's CPace share: 32 bytes
    FIELD_SESSION_ID = 26,  // in the probe: the sender's session id, 16 bytes
    FIELD_CIPHER = 27,      // the end's preferred SealCipher (1 byte)
    FIELD_KEY_PROOF = 28,   // in the reply, its last field: the receiver's key confirmation (64)
    FIELD_ENTRY = 29,        // with FEATURE_ENTRIES: what a header offers when not a file (8)
    FIELD_LINK_TARGET = 30,  // with FEATURE_ENTRIES: a link's target text, 1 to 4095 bytes
    // 31 to 35 belong to the credit flow (protocol/creditFields.h).
};

// What a header with FEATURE_ENTRIES offers besides a file. Neither has data.
enum EntryType : uint8_t {
    ENTRY_TYPE_FILE = 0,       // no entry field: a file, with its data
    ENTRY_TYPE_LINK = 1,       // a symbolic link: made with its target text, never followed
    ENTRY_TYPE_DIRECTORY = 2,  // a directory: made, and given its stamp and mode at the end
};

// Features, one bit each. A sender offers them in its header records; a receiver agrees to
// those it does too in its acknowledgement, and from that reply on both sides use them.
enum ExtensionFeature : uint32_t {
    // Control messages end with their record instead of filling 20000 bytes; up to WINDOW files
    // have their headers sent ahead of their data; data messages carry up to DATA_SIZE bytes.
    FEATURE_FLOW = 1u << 0,
    // Every file's data phase is cut into chunks, each with its digest behind its data, and the
    // receiver says in a done message what came of the file.
    FEATURE_DIGEST = 1u << 1,
    // Bits 2 and 3 had the receiver send digests of what it holds, in an earlier build.
    // A target of the same size and stamp is named; the sender claims its file's digest and
    // the receiver, comparing with its own, says whether the data is needed. Only with
    // FEATURE_DIGEST.
    FEATURE_UNCHANGED = 1u << 4,
    // What a broken transfer left of a file is offered for resuming in the same way: the
    // sender claims the digest of the part held, the receiver compares. Only with
    // FEATURE_DIGEST.
    FEATURE_RESUME = 1u << 5,
    // Bits 6 and 7 are kept for others.
    // Symbolic links travel as links and directories as entries of their own, which get their
    // stamps and modes once their files are in.
    FEATURE_ENTRIES = 1u << 8,
    // Bit 9 is the credit flow's (protocol/creditFields.h).
};

// The features of offered that this program knows and that may go together.
uint32_t agreeableFeatures(uint32_t offered);

// The receiver's word on a sender's claim about what it holds.
enum MatchWord : uint8_t {
    MATCH_DIFFERS = 0,  // the data follows from the first byte on
    MATCH_SAME = 1,     // the candidate is the file, or the partial file its first bytes
    // The candidate is not the file, and cannot be replaced (it is read-only): nothing follows,
    // and the file is refused as a reply of 48 would have refused it.
    MATCH_DIFFERS_KEPT = 2,
};

// What came of a file, as its done message says.
enum FileOutcome : uint8_t {
    OUTCOME_KEPT = 1,         // arrived, matched its digests and has its name
    OUTCOME_UNCHANGED = 2,    // the target held it already; nothing was written
    OUTCOME_DAMAGED = 3,      // a chunk did not match its digest: not kept
    OUTCOME_NOT_WRITTEN = 4,  // a write failed (the disk full): not kept
    OUTCOME_NOT_NAMED = 5,    // it could not get its name: not kept
};

// What came of files, the earliest first, as one done message says. A receiver holds no more
// than a window's worth before it answers the sender again.
constexpr size_t DONE_OUTCOMES_MAX = 64;
struct DoneOutcomes {
    uint8_t count;  // 1 to DONE_OUTCOMES_MAX in a done record
    uint8_t outcomes[DONE_OUTCOMES_MAX];
};

// The keyed handshake's values: a ristretto255 element, a session id, an HMAC-SHA-512. A reader
// takes a proof only as a record's last field with exactly its header, since no proof can
// cover its own type and length.
constexpr size_t KEY_SHARE_SIZE = 32;
constexpr size_t KEY_SESSION_ID_SIZE = 16;
constexpr size_t KEY_PROOF_SIZE = 64;
constexpr size_t KEY_PROOF_FIELD_SIZE = 3 + KEY_PROOF_SIZE;

constexpr size_t EXT_NAME_MAX = 255;
constexpr size_t EXT_DIRECTORY_MAX = 4095;
constexpr size_t EXT_LINK_TARGET_MAX = 4095;

struct ExtensionRecord {
    uint8_t version;
    uint8_t kind;
    // A file header: every field but the directory must be there.
    uint16_t nameLength;
    char name[EXT_NAME_MAX + 1];  // zero-terminated too
    uint16_t directoryLength;
    char directory[EXT_DIRECTORY_MAX + 1];
    uint64_t size;
    int64_t modifiedSeconds;
    uint32_t modifiedNanoseconds;  // below 10^9
    uint32_t mode;
    // With FEATURE_ENTRIES: a link or directory instead of a file (size 0), and a link's target.
    uint8_t entry;  // EntryType
    uint16_t linkTargetLength;
    char linkTarget[EXT_LINK_TARGET_MAX + 1];  // zero-terminated too
    // Both kinds: the features offered or agreed, and with FEATURE_FLOW its numbers (0 when
    // the record does not give them).
    uint32_t features;
    uint16_t window;
    uint32_t dataSize;
    // An acknowledgement's word on the file it answers; never a digest of what it holds.
    bool hasCandidate;
    bool hasResume;
    uint64_t resumeOffset;
    // A done record.
    DoneOutcomes done;
    // A match record: a MatchWord.
    uint8_t match;
    // With FEATURE_CREDIT: grants, markers, and which file a match is about.
    CreditFields credit;
    // The keyed handshake, in a probe (share, session id, cipher) or its acknowledgement
    // (share, cipher, proof); each there when its has* is set, the cipher when not 0.
    bool hasKeyShare;
    uint8_t keyShare[KEY_SHARE_SIZE];
    bool hasSessionId;
    uint8_t sessionId[KEY_SESSION_ID_SIZE];
    uint8_t cipher;
    bool hasKeyProof;
    uint8_t keyProof[KEY_PROOF_SIZE];
};

enum ExtensionStatus {
    EXT_OK = 0,
    EXT_ABSENT,     // no magic: a plain message
    EXT_TRUNCATED,  // the record runs past the bytes given
    EXT_BAD_CHECKSUM,
    EXT_MALFORMED,     // a field of the wrong length, a value out of range, a field twice
    EXT_UNKNOWN_KIND,  // a kind this reader does not know: the message is read as plain
    EXT_INCOMPLETE,    // a field its kind needs is missing
    EXT_NO_ROOM,
};

// A record is bound to the bytes it travels with, the plain header of its control message: its
// checksum covers them first, so that bytes left over from an earlier message in a block that a
// plain sender fills field by field never pass for a record of this one.
struct RecordBinding {
    const uint8_t* bytes;
    size_t length;
};
constexpr RecordBinding UNBOUND = {nullptr, 0};

// Writes the record of r's kind (the fields that kind carries) into out; EXT_NO_ROOM when it
// does not fit cap bytes.
int encodeExtension(const ExtensionRecord& r, RecordBinding binding, uint8_t* out, size_t cap,
                    size_t* used);
// Reads a record from the first len bytes; anything but EXT_OK means the message carries no
// record. Unknown fields are skipped; a version above this reader's is read by the same layout.
int decodeExtension(const uint8_t* in, size_t len, RecordBinding binding, ExtensionRecord* r);

// The record at its place in a control message of TRANSFER_BLOCK_SIZE bytes, of which length
// were received, bound to the message's plain header (written before it); *end (when given) is
// where the written record ends.
int writeMessageExtension(uint8_t* block, const ExtensionRecord& r, size_t* end = nullptr);
int readMessageExtension(const uint8_t* block, size_t length, ExtensionRecord* r);

// CRC-32 as Ethernet and zlib compute it (reflected, polynomial 0xEDB88320), continued from crc.
uint32_t crc32Update(uint32_t crc, const uint8_t* bytes, size_t n);
