// Writing and reading the credit flow's fields.
#include "protocol/creditFields.h"

namespace {

// Types 31 to 35 pass; this must hold before creditBit is used, whose shift count is the type
// minus 31.
bool isCreditField(uint8_t type) {
    return type >= FIELD_CREDIT_BYTES && type <= FIELD_SEEN_SAME;
}

// Writer and reader both take the width from here, so a new field needs its size set only once.
size_t widthOf(uint8_t type) {
    if (type == FIELD_SEEN_SAME) return 0;
    return type == FIELD_CREDIT_BYTES || type == FIELD_DATA_FROM ? 8 : 4;
}

// Puts type, 16-bit width, then the value: a file number takes 1 + 2 + 4 = 7 bytes,
// FIELD_SEEN_SAME just 3.
int putNumber(WireWriter* w, uint8_t type, uint64_t v) {
    size_t width = widthOf(type);
    if (putU8(w, type) || putU16(w, uint16_t(width))) return WIRE_NO_ROOM;
    if (width == 0) return WIRE_OK;
    return width == 8 ? putU64(w, v) : putU32(w, uint32_t(v));
}

}  // namespace

// A field is written only when c has it and the record's kind carries it; one that is set but not
// carried is skipped without an error.
int putCreditFields(WireWriter* w, uint8_t carried, const CreditFields& c) {
    if (c.hasGrant && (carried & CARRIES_GRANT) &&
        (putNumber(w, FIELD_CREDIT_BYTES, c.grant.bytesLimit) ||
         putNumber(w, FIELD_CREDIT_FILES, c.grant.filesLimit)))
        return WIRE_NO_ROOM;
    if (c.hasFile && (carried & CARRIES_FILE) && putNumber(w, FIELD_FILE_NUMBER, c.fileNumber))
        return WIRE_NO_ROOM;
    if (c.hasFrom && (carried & CARRIES_FROM) && putNumber(w, FIELD_DATA_FROM, c.dataFrom))
        return WIRE_NO_ROOM;
    if (c.seenSame && (carried & CARRIES_SEEN_SAME) && putNumber(w, FIELD_SEEN_SAME, 0))
        return WIRE_NO_ROOM;
    return WIRE_OK;
}

int readCreditField(uint8_t carried, uint8_t type, WireReader* value, CreditFields* c) {
    if (!isCreditField(type) || !(carried & creditBit(type))) return WIRE_OK;
    // With the width checked here, the reads below cannot run short, so their results are not
    // looked at.
    if ((c->fieldsRead & creditBit(type)) || wireLeft(value) != widthOf(type))
        return WIRE_MALFORMED;
    c->fieldsRead |= creditBit(type);
    uint64_t v = 0;
    uint32_t u = 0;
    if (widthOf(type) == 8) readU64(value, &v);
    if (widthOf(type) == 4) readU32(value, &u);
    switch (type) {
        case FIELD_CREDIT_BYTES:
            c->grant.bytesLimit = v;
            break;
        case FIELD_CREDIT_FILES:
            c->grant.filesLimit = u;
            break;
        case FIELD_FILE_NUMBER:
            c->fileNumber = u;
            c->hasFile = true;
            break;
        case FIELD_DATA_FROM:
            c->dataFrom = v;
            c->hasFrom = true;
            break;
        // Only FIELD_SEEN_SAME is left here, since isCreditField let no other type through.
        default:
            c->seenSame = true;
            break;
    }
    // The two limits may come in either order: after the first, fieldsRead holds one of the two
    // bits and hasGrant stays false.
    c->hasGrant = (c->fieldsRead & CARRIES_GRANT) == CARRIES_GRANT;
    return WIRE_OK;
}

bool creditFieldsComplete(uint8_t kind, const CreditFields& c) {
    // A byte limit alone gives 1 here, where both limits give 3.
    uint8_t limits = c.fieldsRead & CARRIES_GRANT;
    // Half a grant is no grant.
    if (limits != 0 && limits != CARRIES_GRANT) return false;
    if (kind == EXT_CREDIT) return c.hasGrant;
    if (kind == EXT_DATA) return c.hasFile && c.hasFrom;
    return true;
}
