// Bounded big-endian cursors over packet bytes: a read or write that does not fit fails and
// leaves the cursor where it was.
#pragma once

#include <cstddef>
#include <cstdint>

enum WireStatus : int {
    WIRE_OK = 0,
    WIRE_TRUNCATED = 1,  // the bytes end before the packet does
    WIRE_MALFORMED = 2,  // a field holds what the packet may not hold
    WIRE_NO_ROOM = 3,    // the output buffer is too small
};

struct WireReader {
    const uint8_t* p;
    size_t len;
    size_t pos;
};

struct WireWriter {
    uint8_t* p;
    size_t cap;
    size_t pos;
};

inline size_t wireLeft(const WireReader* r) {
    return r->len - r->pos;
}

int readU8(WireReader* r, uint8_t* v);
int readU16(WireReader* r, uint16_t* v);
int readU32(WireReader* r, uint32_t* v);
int readU64(WireReader* r, uint64_t* v);
int readBytes(WireReader* r, void* dst, size_t n);
int skipBytes(WireReader* r, size_t n);

int putU8(WireWriter* w, uint8_t v);
int putU16(WireWriter* w, uint16_t v);
int putU32(WireWriter* w, uint32_t v);
int putU64(WireWriter* w, uint64_t v);
int putBytes(WireWriter* w, const void* src, size_t n);
