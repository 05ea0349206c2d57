// Encoding and decoding of session service packets.
#include "nbt/sessionPacket.h"

#include <cstring>

#include "wire/byteCursor.h"

// Converts session service packets between fields and wire bytes, keeping no state between calls.
// The header carries a 17-bit length, highest bit first: 70000 is 0x11170 and goes out as 01 11 70
// after the type byte. Higher bits are dropped when encoding, so a length must not exceed
// SESSION_LENGTH_MAX. A receiver decodes the header first, then hands a trailer of that length to
// the request or retarget decoder.
void encodeSessionHeader(uint8_t type, uint32_t length, uint8_t out[SESSION_HEADER_SIZE]) {
    out[0] = type;
    out[1] = uint8_t(length >> 16 & 0x01);
    out[2] = uint8_t(length >> 8);
    out[3] = uint8_t(length);
}

int decodeSessionHeader(const uint8_t* in, size_t len, SessionHeader* h) {
    if (len < SESSION_HEADER_SIZE) return WIRE_TRUNCATED;
    if ((in[1] & 0xFE) != 0) return WIRE_MALFORMED;
    h->type = in[0];
    h->length = uint32_t(in[1] & 0x01) << 16 | uint32_t(in[2]) << 8 | in[3];
    switch (h->type) {
        case SESSION_MESSAGE:
            return WIRE_OK;
        case SESSION_REQUEST:
            return h->length <= SESSION_REQUEST_TRAILER_MAX ? WIRE_OK : WIRE_MALFORMED;
        case SESSION_POSITIVE:
        case SESSION_KEEP_ALIVE:
            return h->length == 0 ? WIRE_OK : WIRE_MALFORMED;
        case SESSION_NEGATIVE:
            return h->length == 1 ? WIRE_OK : WIRE_MALFORMED;
        case SESSION_RETARGET:
            return h->length == 6 ? WIRE_OK : WIRE_MALFORMED;
        default:
            return WIRE_MALFORMED;
    }
}

int encodeSessionRequest(const uint8_t called[NB_NAME_SIZE], const uint8_t calling[NB_NAME_SIZE],
                         const char* scope, uint8_t* out, size_t cap, size_t* used) {
    if (cap < SESSION_HEADER_SIZE) return WIRE_NO_ROOM;
    WireWriter w = {out, cap, SESSION_HEADER_SIZE};
    int rc = putNbName(&w, called, scope);
    if (rc == WIRE_OK) rc = putNbName(&w, calling, scope);
    if (rc != WIRE_OK) return rc;
    // The names are written first, behind a gap of four bytes, because their encoded size is known
    // only now; the header then fills the gap.
    encodeSessionHeader(SESSION_REQUEST, uint32_t(w.pos - SESSION_HEADER_SIZE), out);
    *used = w.pos;
    return WIRE_OK;
}

int decodeSessionRequest(const uint8_t* trailer, size_t len, uint8_t called[NB_NAME_SIZE],
                         uint8_t calling[NB_NAME_SIZE], char scope[NB_SCOPE_SIZE]) {
    WireReader r = {trailer, len, 0};
    char callingScope[NB_SCOPE_SIZE];
    int rc = readNbName(&r, false, called, scope);
    if (rc == WIRE_OK) rc = readNbName(&r, false, calling, callingScope);
    if (rc != WIRE_OK) return rc;
    // Bytes left over after the second name fail the packet, as do two scopes that are not
    // identical once decoded.
    if (wireLeft(&r) != 0 || strcmp(scope, callingScope) != 0) return WIRE_MALFORMED;
    return WIRE_OK;
}

void encodeNegativeResponse(uint8_t code, uint8_t out[SESSION_HEADER_SIZE + 1]) {
    encodeSessionHeader(SESSION_NEGATIVE, 1, out);
    out[SESSION_HEADER_SIZE] = code;
}

int decodeRetarget(const uint8_t* trailer, size_t len, Retarget* t) {
    // Past this check exactly 4 + 2 bytes are there, so the two reads cannot run short and their
    // results are ignored.
    if (len != 6) return len < 6 ? WIRE_TRUNCATED : WIRE_MALFORMED;
    WireReader r = {trailer, len, 0};
    readU32(&r, &t->address);
    readU16(&r, &t->port);
    return WIRE_OK;
}
