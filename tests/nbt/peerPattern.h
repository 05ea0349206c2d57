// The bytes that test messages carry, so that either side can check what arrived.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint8_t patternByte(uint8_t seed, size_t offset) {
    return uint8_t(offset * 131 + offset / 251 + seed);
}

inline void fillPattern(uint8_t* p, size_t n, uint8_t seed, size_t offset) {
    for (size_t i = 0; i < n; ++i) p[i] = patternByte(seed, offset + i);
}

inline bool matchesPattern(const uint8_t* p, size_t n, uint8_t seed, size_t offset) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != patternByte(seed, offset + i)) return false;
    return true;
}
