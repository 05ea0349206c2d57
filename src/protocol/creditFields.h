// The credit flow's words in the extension record: the feature bit, the two kinds of message it
// adds and the fields it adds to others. Pure codec of the fields alone; protocol/extension.cc
// frames them, and docs/extended-transfer.md has the layout.
#pragma once

#include <cstdint>

#include "wire/byteCursor.h"

// The sender never waits for a verdict before it goes on; the receiver grants how far it may
// run ahead. Only with FEATURE_FLOW and FEATURE_DIGEST.
constexpr uint32_t FEATURE_CREDIT = 1u << 9;

enum CreditKind : uint8_t {
    EXT_CREDIT = 7,  // the receiver's grant: the limits it raises
    EXT_DATA = 8,    // the sender's marker: a large file's data messages follow, from an offset
};

enum CreditField : uint8_t {
    FIELD_CREDIT_BYTES = 31,  // with FIELD_CREDIT_FILES: data bytes the sender may have sent (64)
    FIELD_CREDIT_FILES = 32,  // headers the sender may have sent (32)
    FIELD_FILE_NUMBER = 33,   // which header a message is about, from 1 after the agreeing reply
    FIELD_DATA_FROM = 34,     // where the data that follows a marker starts in its file (64)
    FIELD_SEEN_SAME = 35,     // no value: the data behind the header is what the target holds
};

// Both limits count from the reply that agreed to the credit flow, and only ever grow.
struct CreditGrant {
    uint64_t bytesLimit;
    uint32_t filesLimit;
};

struct CreditFields {
    bool hasGrant;  // an acknowledgement's first grant, and every credit record
    CreditGrant grant;
    bool hasFile;  // a marker, and a match record of the credit flow
    uint32_t fileNumber;
    bool hasFrom;  // a marker
    uint64_t dataFrom;
    bool seenSame;       // an acknowledgement that answered a small file after its data
    uint8_t fieldsRead;  // which credit fields a read met, one bit each, so none comes twice
};

// Which credit fields a record carries, one bit each; the record's kind says (extension.cc).
constexpr uint8_t creditBit(uint8_t type) {
    return uint8_t(1u << (type - FIELD_CREDIT_BYTES));
}
constexpr uint8_t CARRIES_GRANT = creditBit(FIELD_CREDIT_BYTES) | creditBit(FIELD_CREDIT_FILES);
constexpr uint8_t CARRIES_FILE = creditBit(FIELD_FILE_NUMBER);
constexpr uint8_t CARRIES_FROM = creditBit(FIELD_DATA_FROM);
constexpr uint8_t CARRIES_SEEN_SAME = creditBit(FIELD_SEEN_SAME);

// The credit fields of c that a record carrying these writes; WIRE_NO_ROOM when they do not fit.
int putCreditFields(WireWriter* w, uint8_t carried, const CreditFields& c);
// One field of a record that carries these. WIRE_OK also for a type it does not carry (passed
// over, as any unknown field); WIRE_MALFORMED for a value of the wrong width or a field twice.
int readCreditField(uint8_t carried, uint8_t type, WireReader* value, CreditFields* c);
// Whether the fields read are whole: both limits or neither, and what a kind of the credit
// flow needs.
bool creditFieldsComplete(uint8_t kind, const CreditFields& c);
