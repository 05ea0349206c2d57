// The bounded text helpers every buffer goes through.
#include "wire/text.h"

#include <cstring>

bool copyText(char* dst, size_t cap, const char* src) {
    if (cap == 0) return false;
    // With cap 4, "abcd" gives n = 4, so it does not fit and "abc" is kept.
    size_t n = strnlen(src, cap);
    bool fits = n < cap;
    if (!fits) n = cap - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
    return fits;
}

bool appendText(char* dst, size_t cap, const char* src) {
    size_t have = strnlen(dst, cap);
    size_t add = strlen(src);
    // Equality is refused too, as the zero needs a byte.
    if (have >= cap || add >= cap - have) return false;
    memcpy(dst + have, src, add + 1);
    return true;
}
