// Bounded copies into fixed buffers, and the one case rule of the protocol's texts.
#pragma once

#include <cstddef>

// Bounded copy of a zero-terminated text into a buffer of cap bytes; false when it was cut.
bool copyText(char* dst, size_t cap, const char* src);
// Bounded append; false (dst unchanged) when the result would not fit.
bool appendText(char* dst, size_t cap, const char* src);

// Only the letters a to z change case: names and signatures compare that way everywhere.
inline char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
