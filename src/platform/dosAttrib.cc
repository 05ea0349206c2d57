// Encoding and decoding of the user.DOSATTRIB value.
#include "platform/dosAttrib.h"

#include <sys/stat.h>

#include <cstdio>

size_t encodeDosAttrib(uint16_t attributes, char* out, size_t cap) {
    int n = snprintf(out, cap, "0x%x", unsigned(attributes));
    if (n < 0 || size_t(n) >= cap) return 0;
    return size_t(n) + 1;
}

static int hexDigit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static uint32_t littleEndian(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

bool decodeDosAttrib(const uint8_t* in, size_t len, uint16_t* attributes) {
    if (len >= 3 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        uint32_t value = 0;
        size_t i = 2;
        for (; i < len && in[i] != 0; ++i) {
            int d = hexDigit(in[i]);
            if (d < 0 || i >= 10) return false;  // not a digit, or more than 32 bits
            value = value << 4 | uint32_t(d);
        }
        if (i == 2) return false;
        *attributes = uint16_t(value);
        return true;
    }
    // Newer Samba: an empty text, then version (16 bits at 2), level (32 bits at 4), valid
    // flags (32 bits at 8, bit 0 = attributes valid) and attributes (32 bits at 12),
    // little-endian, followed by time stamps.
    if (len < 16 || in[0] != 0) return false;
    uint32_t version = littleEndian(in + 2, 2);
    if (version != 4 && version != 5) return false;
    if ((littleEndian(in + 8, 4) & 1) == 0) return false;
    *attributes = uint16_t(littleEndian(in + 12, 4));
    return true;
}

uint16_t attributeWord(unsigned mode, const char* name, const void* stored, ssize_t len) {
    uint16_t word = ATTR_ARCHIVE;
    if (len > 0 && decodeDosAttrib(static_cast<const uint8_t*>(stored), size_t(len), &word))
        word &= ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;
    if ((mode & S_IWUSR) == 0) word |= ATTR_READONLY;
    if (S_ISDIR(mode)) word |= ATTR_DIRECTORY;
    bool dots = name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
    if (name[0] == '.' && !dots) word |= ATTR_HIDDEN;
    return word;
}
