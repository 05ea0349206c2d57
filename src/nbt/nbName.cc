// NetBIOS name encoding and decoding, with scope labels and name pointers.
#include "nbt/nbName.h"

#include <cstring>

namespace {

constexpr int NAME_LABEL_SIZE = 2 * NB_NAME_SIZE;
constexpr int LABEL_MAX = 63;
// Pointers may only point backwards, which already rules out loops; the cap bounds the work
// of a packet built as a long chain.
constexpr int POINTER_HOPS_MAX = 8;

}  // namespace

void firstLevelEncode(const uint8_t name[NB_NAME_SIZE], char out[2 * NB_NAME_SIZE]) {
    for (int i = 0; i < NB_NAME_SIZE; ++i) {
        out[2 * i] = char('A' + (name[i] >> 4));
        out[2 * i + 1] = char('A' + (name[i] & 0x0F));
    }
}

bool validScope(const char* scope) {
    size_t total = strlen(scope);
    if (total > size_t(NB_SCOPE_TEXT_MAX)) return false;
    if (total == 0) return true;
    size_t label = 0;
    for (size_t i = 0; i <= total; ++i) {
        if (scope[i] == '.' || scope[i] == '\0') {
            if (label == 0 || label > size_t(LABEL_MAX)) return false;
            label = 0;
        } else {
            ++label;
        }
    }
    return true;
}

int putNbName(WireWriter* w, const uint8_t name[NB_NAME_SIZE], const char* scope) {
    if (!validScope(scope)) return WIRE_MALFORMED;
    WireWriter t = *w;
    char label[NAME_LABEL_SIZE];
    firstLevelEncode(name, label);
    if (putU8(&t, NAME_LABEL_SIZE) != WIRE_OK) return WIRE_NO_ROOM;
    if (putBytes(&t, label, NAME_LABEL_SIZE) != WIRE_OK) return WIRE_NO_ROOM;
    const char* s = scope;
    while (*s != '\0') {
        const char* dot = strchr(s, '.');
        size_t n = dot ? size_t(dot - s) : strlen(s);
        if (putU8(&t, uint8_t(n)) != WIRE_OK) return WIRE_NO_ROOM;
        if (putBytes(&t, s, n) != WIRE_OK) return WIRE_NO_ROOM;
        s += dot ? n + 1 : n;
    }
    if (putU8(&t, 0) != WIRE_OK) return WIRE_NO_ROOM;
    *w = t;
    return WIRE_OK;
}

int readNbName(WireReader* r, bool allowPointers, uint8_t name[NB_NAME_SIZE],
               char scope[NB_SCOPE_SIZE]) {
    size_t pos = r->pos;
    size_t resume = 0;    // where the caller's reader continues, once a pointer was taken
    size_t lowest = pos;  // a pointer must land before every label read so far
    int hops = 0;
    int labels = 0;
    size_t encoded = 0;  // bytes of the name as if written out without pointers
    size_t scopeLen = 0;
    for (;;) {
        if (pos >= r->len) return WIRE_TRUNCATED;
        uint8_t len = r->p[pos];
        if ((len & 0xC0) == 0xC0) {
            if (!allowPointers) return WIRE_MALFORMED;
            if (pos + 2 > r->len) return WIRE_TRUNCATED;
            size_t target = size_t(len & 0x3F) << 8 | r->p[pos + 1];
            if (target >= lowest || ++hops > POINTER_HOPS_MAX) return WIRE_MALFORMED;
            if (resume == 0) resume = pos + 2;
            pos = target;
            lowest = target;
            continue;
        }
        if ((len & 0xC0) != 0) return WIRE_MALFORMED;
        encoded += 1 + len;
        // A label other than the last must leave room for the terminating zero byte.
        if (encoded + (len != 0 ? 1 : 0) > size_t(NB_ENCODED_NAME_MAX)) return WIRE_MALFORMED;
        if (pos + 1 + len > r->len) return WIRE_TRUNCATED;
        const uint8_t* b = r->p + pos + 1;
        if (len == 0) {
            if (labels == 0) return WIRE_MALFORMED;
            pos += 1;
            break;
        }
        if (labels == 0) {
            if (len != NAME_LABEL_SIZE) return WIRE_MALFORMED;
            for (int i = 0; i < NAME_LABEL_SIZE; ++i)
                if (b[i] < 'A' || b[i] > 'P') return WIRE_MALFORMED;
            for (int i = 0; i < NB_NAME_SIZE; ++i)
                name[i] = uint8_t((b[2 * i] - 'A') << 4 | (b[2 * i + 1] - 'A'));
        } else {
            for (int i = 0; i < len; ++i)
                if (b[i] == '.' || b[i] == '\0') return WIRE_MALFORMED;
            // The bound on encoded keeps the text within NB_SCOPE_TEXT_MAX.
            if (scopeLen > 0) scope[scopeLen++] = '.';
            memcpy(scope + scopeLen, b, len);
            scopeLen += len;
        }
        ++labels;
        pos += 1 + len;
    }
    scope[scopeLen] = '\0';
    r->pos = resume != 0 ? resume : pos;
    return WIRE_OK;
}

bool samePaddedName(const uint8_t a[NB_NAME_SIZE], const uint8_t b[NB_NAME_SIZE]) {
    if (a[NB_NAME_SIZE - 1] != b[NB_NAME_SIZE - 1]) return false;
    int end = NB_NAME_SIZE - 1;
    auto unpadded = [end](const uint8_t* n) {
        int len = end;
        while (len > 0 && (n[len - 1] == ' ' || n[len - 1] == '\0')) --len;
        return len;
    };
    int len = unpadded(a);
    return len == unpadded(b) && memcmp(a, b, size_t(len)) == 0;
}
