// Bounded big-endian cursors over packet bytes.
#include "wire/byteCursor.h"

#include <cstring>

int readU8(WireReader* r, uint8_t* v) {
    if (wireLeft(r) < 1) return WIRE_TRUNCATED;
    *v = r->p[r->pos];
    r->pos += 1;
    return WIRE_OK;
}

int readU16(WireReader* r, uint16_t* v) {
    if (wireLeft(r) < 2) return WIRE_TRUNCATED;
    *v = uint16_t(r->p[r->pos] << 8 | r->p[r->pos + 1]);
    r->pos += 2;
    return WIRE_OK;
}

int readU32(WireReader* r, uint32_t* v) {
    if (wireLeft(r) < 4) return WIRE_TRUNCATED;
    // Each byte is widened to 32 bits before its shift, since as a plain int a first byte of 0x80
    // or more would reach the sign bit. The bytes 01 02 03 04 give 0x01020304.
    const uint8_t* b = r->p + r->pos;
    *v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    r->pos += 4;
    return WIRE_OK;
}

int readU64(WireReader* r, uint64_t* v) {
    // Room for all eight bytes is checked first, so neither half can fail below and a short input
    // cannot leave the cursor moved by four.
    if (wireLeft(r) < 8) return WIRE_TRUNCATED;
    uint32_t high = 0;
    uint32_t low = 0;
    readU32(r, &high);
    readU32(r, &low);
    *v = uint64_t(high) << 32 | low;
    return WIRE_OK;
}

int readBytes(WireReader* r, void* dst, size_t n) {
    if (wireLeft(r) < n) return WIRE_TRUNCATED;
    // A zero count may come with a null pointer, which memcpy does not allow even then.
    if (n > 0) memcpy(dst, r->p + r->pos, n);
    r->pos += n;
    return WIRE_OK;
}

int skipBytes(WireReader* r, size_t n) {
    if (wireLeft(r) < n) return WIRE_TRUNCATED;
    r->pos += n;
    return WIRE_OK;
}

int putU8(WireWriter* w, uint8_t v) {
    return putBytes(w, &v, 1);
}

int putU16(WireWriter* w, uint16_t v) {
    uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    return putBytes(w, b, 2);
}

int putU32(WireWriter* w, uint32_t v) {
    uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return putBytes(w, b, 4);
}

int putU64(WireWriter* w, uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (56 - 8 * i));
    return putBytes(w, b, 8);
}

int putBytes(WireWriter* w, const void* src, size_t n) {
    // The room left is compared rather than pos + n, which could wrap for a huge n. This needs pos
    // to be at most cap.
    if (w->cap - w->pos < n) return WIRE_NO_ROOM;
    if (n > 0) memcpy(w->p + w->pos, src, n);
    w->pos += n;
    return WIRE_OK;
}
