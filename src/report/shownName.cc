// Names and texts fit to stand inside a message: no byte of them can drive a terminal.
#include "report/shownName.h"

namespace {

// The length of the UTF-8 sequence that starts at p, or 0 where none does (a stray
// continuation byte, a cut or overlong sequence, a surrogate, beyond U+10FFFF).
size_t utf8Length(const unsigned char* p) {
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    size_t n = 0;
    if (p[0] >= 0xC2 && p[0] <= 0xDF) {
        n = 2;
    } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
        n = 3;
        if (p[0] == 0xE0) low = 0xA0;
        if (p[0] == 0xED) high = 0x9F;
    } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
        n = 4;
        if (p[0] == 0xF0) low = 0x90;
        if (p[0] == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (p[1] < low || p[1] > high) return 0;
    for (size_t i = 2; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    return n;
}

// The bytes of the character at p, and whether a terminal acts on it: C0, DEL, and the C1
// controls 0x80 to 0x9F, alone (a byte that is no part of a UTF-8 character) or as UTF-8.
size_t nextCharacter(const unsigned char* p, bool* control) {
    size_t n = utf8Length(p);
    if (n == 2 && p[0] == 0xC2 && p[1] <= 0x9F) {
        *control = true;
        return 2;
    }
    if (n > 0) {
        *control = false;
        return n;
    }
    *control = p[0] < 0x20 || p[0] == 0x7F || (p[0] >= 0x80 && p[0] <= 0x9F);
    return 1;
}

}  // namespace

void replaceControlCharacters(const char* text, char* out, size_t cap, bool keepLineEnds) {
    if (cap == 0) return;
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    size_t at = 0;
    while (*in) {
        bool control = false;
        size_t n = nextCharacter(in, &control);
        bool replaced = control && !(keepLineEnds && *in == '\n');
        size_t shown = replaced ? 1 : n;
        if (at + shown + 1 > cap) break;
        // Never ahead of what is read, so out may be text itself.
        if (replaced)
            out[at] = '?';
        else
            for (size_t i = 0; i < n; ++i) out[at + i] = char(in[i]);
        at += shown;
        in += n;
    }
    out[at] = '\0';
}

const char* shownName(const char* name, char* buffer, size_t cap) {
    replaceControlCharacters(name, buffer, cap, false);
    return buffer;
}
