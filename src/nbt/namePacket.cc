// Encoding and decoding of name service packets.
#include "nbt/namePacket.h"

#include <cstring>

namespace {

// Translates between NamePacket and the bytes of a name service packet. Encoding writes the
// header, the question and then the record. Decoding reads the header first, because its opcode
// and response bit decide how record data is read, then walks every question and record but keeps
// only the first of each. The first step that fails ends the work, and its code goes back to the
// caller.
constexpr size_t HEADER_SIZE = 12;
// The top two bits mark a name pointer and the rest is an offset: 0xC00C means byte 12, where the
// question's name starts right after the header.
constexpr uint16_t QUESTION_POINTER = 0xC000 | HEADER_SIZE;
constexpr size_t NB_ENTRY_SIZE = 6;
constexpr size_t WACK_RDATA_SIZE = 2;

int putHeader(WireWriter* w, const NamePacket& p) {
    // The masks keep an oversized field out of its neighbours. Opcode 5 with nmFlags 0x11 in a
    // request gives 0x2800 | 0x0110 = 0x2910.
    uint16_t flags = uint16_t((p.response ? 0x8000 : 0) | (p.opcode & 0x0F) << 11 |
                              (p.nmFlags & 0x7F) << 4 | (p.rcode & 0x0F));
    uint16_t records = p.hasRecord ? 1 : 0;
    int rc = putU16(w, p.transactionId);
    if (rc == WIRE_OK) rc = putU16(w, flags);
    if (rc == WIRE_OK) rc = putU16(w, p.hasQuestion ? 1 : 0);
    // The one record counts as an answer in a response and as an additional record in a request.
    if (rc == WIRE_OK) rc = putU16(w, p.response ? records : 0);
    if (rc == WIRE_OK) rc = putU16(w, 0);
    if (rc == WIRE_OK) rc = putU16(w, p.response ? 0 : records);
    return rc;
}

int putRecord(WireWriter* w, const NamePacket& p) {
    int rc = p.hasQuestion ? putU16(w, QUESTION_POINTER) : putNbName(w, p.name, p.scope);
    bool nb = p.recordType == RR_TYPE_NB;
    // A WACK's data is the two bytes of flags of the request it acknowledges.
    bool wack = nb && p.opcode == NAME_OP_WACK && p.response;
    if (rc == WIRE_OK) rc = putU16(w, p.recordType);
    if (rc == WIRE_OK) rc = putU16(w, RR_CLASS_IN);
    if (rc == WIRE_OK) rc = putU32(w, p.ttl);
    // Must equal what the next two lines write: 2 bytes of flags for a WACK, 2 + 4 for an NB
    // entry, nothing for other types.
    if (rc == WIRE_OK) rc = putU16(w, wack ? WACK_RDATA_SIZE : nb ? NB_ENTRY_SIZE : 0);
    if (nb && rc == WIRE_OK) rc = putU16(w, p.nbFlags);
    if (nb && !wack && rc == WIRE_OK) rc = putU32(w, p.address);
    return rc;
}

// Reads one resource record; the first one's fields go into p.
int readRecord(WireReader* r, NamePacket* p) {
    uint8_t name[NB_NAME_SIZE];
    char scope[NB_SCOPE_SIZE];
    uint16_t type, cls, rdLength;
    uint32_t ttl;
    int rc = readNbName(r, true, name, scope);
    if (rc == WIRE_OK) rc = readU16(r, &type);
    if (rc == WIRE_OK) rc = readU16(r, &cls);
    if (rc == WIRE_OK) rc = readU32(r, &ttl);
    if (rc == WIRE_OK) rc = readU16(r, &rdLength);
    if (rc != WIRE_OK) return rc;
    if (cls != RR_CLASS_IN) return WIRE_MALFORMED;
    // Checked before a second reader is laid over the data below, so that reader stays inside the
    // packet.
    if (wireLeft(r) < rdLength) return WIRE_TRUNCATED;
    bool wack = p->opcode == NAME_OP_WACK && p->response;
    bool entries = type == RR_TYPE_NB && !wack;
    // Zero length passes and leaves addressCount at 0; any other length holds at least one whole
    // entry, so the two reads below cannot run short.
    if (entries && rdLength % NB_ENTRY_SIZE != 0) return WIRE_MALFORMED;
    if (wack && type == RR_TYPE_NB && rdLength != WACK_RDATA_SIZE) return WIRE_MALFORMED;
    if (!p->hasRecord) {
        p->hasRecord = true;
        p->recordType = type;
        p->ttl = ttl;
        if (!p->hasQuestion) {
            memcpy(p->name, name, NB_NAME_SIZE);
            memcpy(p->scope, scope, sizeof scope);
        }
        WireReader d = {r->p + r->pos, rdLength, 0};
        if (entries && rdLength > 0) {
            readU16(&d, &p->nbFlags);
            readU32(&d, &p->address);
            p->addressCount = uint16_t(rdLength / NB_ENTRY_SIZE);
        } else if (wack && type == RR_TYPE_NB) {
            readU16(&d, &p->nbFlags);
        }
    }
    // The second reader did not move r, so the whole data is skipped here. With 18 bytes of NB
    // data, addressCount is 3 and only the first address is kept.
    return skipBytes(r, rdLength);
}

}  // namespace

int encodeNamePacket(const NamePacket& p, uint8_t* out, size_t cap, size_t* used) {
    WireWriter w = {out, cap, 0};
    int rc = putHeader(&w, p);
    if (rc == WIRE_OK && p.hasQuestion) {
        rc = putNbName(&w, p.name, p.scope);
        if (rc == WIRE_OK) rc = putU16(&w, p.questionType);
        if (rc == WIRE_OK) rc = putU16(&w, RR_CLASS_IN);
    }
    if (rc == WIRE_OK && p.hasRecord) rc = putRecord(&w, p);
    // On failure used is left unset and out may hold part of a packet.
    if (rc != WIRE_OK) return rc;
    *used = w.pos;
    return WIRE_OK;
}

int decodeNamePacket(const uint8_t* in, size_t len, NamePacket* p) {
    // The "first one only" tests here and in readRecord need both has flags to start false.
    memset(p, 0, sizeof *p);
    WireReader r = {in, len, 0};
    uint16_t flags, counts[4];
    int rc = readU16(&r, &p->transactionId);
    if (rc == WIRE_OK) rc = readU16(&r, &flags);
    for (int i = 0; i < 4 && rc == WIRE_OK; ++i) rc = readU16(&r, &counts[i]);
    if (rc != WIRE_OK) return rc;
    p->response = (flags & 0x8000) != 0;
    p->opcode = uint8_t(flags >> 11 & 0x0F);
    p->nmFlags = uint8_t(flags >> 4 & 0x7F);
    p->rcode = uint8_t(flags & 0x0F);
    // Later questions are dropped but must still be parsed, since the records begin only after the
    // last one.
    for (int i = 0; i < counts[0]; ++i) {
        uint8_t name[NB_NAME_SIZE];
        char scope[NB_SCOPE_SIZE];
        uint16_t type, cls;
        rc = readNbName(&r, true, name, scope);
        if (rc == WIRE_OK) rc = readU16(&r, &type);
        if (rc == WIRE_OK) rc = readU16(&r, &cls);
        if (rc != WIRE_OK) return rc;
        if (cls != RR_CLASS_IN) return WIRE_MALFORMED;
        if (!p->hasQuestion) {
            p->hasQuestion = true;
            p->questionType = type;
            memcpy(p->name, name, NB_NAME_SIZE);
            memcpy(p->scope, scope, sizeof scope);
        }
    }
    int records = counts[1] + counts[2] + counts[3];
    for (int i = 0; i < records; ++i) {
        rc = readRecord(&r, p);
        if (rc != WIRE_OK) return rc;
    }
    if (!p->hasQuestion && !p->hasRecord) return WIRE_MALFORMED;
    return WIRE_OK;
}
