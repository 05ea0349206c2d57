// Reading "ID SECRET" lines, and picking a peer's secret from them.
#include "keyed/keyFile.h"

#include <sodium.h>

#include <cstring>

#include "keyed/keyedStatus.h"
#include "platform/privateFile.h"
#include "wire/text.h"

namespace {

// One key line as it stands in the text.
struct KeyLine {
    // Both pointers point into the key file's text and have no terminating zero, so a KeyLine is
    // good only while that text is neither moved nor wiped.
    const char* id;
    size_t idLength;
    const char* secret;
    size_t secretLength;
};

struct LineCursor {
    const char* text;
    size_t length;
    size_t pos;
    unsigned number;  // of the line last read
};

// Negative, so it cannot be mistaken for KEYED_OK or KEYED_FILE_BAD_LINE, the other two results of
// nextKeyLine.
constexpr int LINES_END = -1;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isControl(char c) {
    // Where plain char is signed, bytes from 0x80 up would be negative and pass for control
    // characters; the cast lets UTF-8 secrets through.
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
}

// The next line that holds a key: KEYED_OK, KEYED_FILE_BAD_LINE (cursor->number is its
// number) or LINES_END.
int nextKeyLine(LineCursor* c, KeyLine* line) {
    while (c->pos < c->length) {
        const char* start = c->text + c->pos;
        const char* nl = static_cast<const char*>(memchr(start, '\n', c->length - c->pos));
        const char* end = nl ? nl : c->text + c->length;
        // Steps past the newline, or to the end of the text when the last line has none, so every
        // round advances and the loop ends.
        c->pos = size_t(end - c->text) + (nl ? 1 : 0);
        ++c->number;

        // One carriage return goes before the blanks do, so "ID key \r" loses both. One followed
        // by a blank stays in the line and is refused below as a control character.
        if (end > start && end[-1] == '\r') --end;
        while (start < end && isBlank(*start)) ++start;
        while (end > start && isBlank(end[-1])) --end;
        // Skipped lines are already counted in c->number, and a comment may hold control
        // characters because it never reaches the check below.
        if (start == end || *start == '#') continue;
        for (const char* p = start; p < end; ++p)
            if (isControl(*p)) return KEYED_FILE_BAD_LINE;

        const char* idEnd = start;
        while (idEnd < end && !isBlank(*idEnd)) ++idEnd;
        const char* secret = idEnd;
        while (secret < end && isBlank(*secret)) ++secret;
        size_t idLength = size_t(idEnd - start);
        size_t secretLength = size_t(end - secret);
        // An ID standing alone leaves secret at end and so a length of 0. "AB  my key" gives
        // idLength 2 and the 6 bytes "my key".
        if (idLength > KEY_ID_MAX || secretLength == 0 || secretLength > SECRET_MAX)
            return KEYED_FILE_BAD_LINE;
        *line = {start, idLength, secret, secretLength};
        return KEYED_OK;
    }
    return LINES_END;
}

bool sameId(const char* a, size_t aLength, const char* b, size_t bLength) {
    if (aLength != bLength) return false;
    for (size_t i = 0; i < aLength; ++i)
        if (upperAscii(a[i]) != upperAscii(b[i])) return false;
    return true;
}

// Rescans the text from its start and stops at line number, so the line is not compared with
// itself. The cost grows with the square of the number of keys, which KEY_FILE_MAX bounds for a
// loaded file.
bool idAppearsBefore(const char* text, size_t length, const KeyLine& line, unsigned number) {
    LineCursor c{text, length, 0, 0};
    KeyLine earlier;
    while (nextKeyLine(&c, &earlier) == KEYED_OK && c.number < number)
        if (sameId(earlier.id, earlier.idLength, line.id, line.idLength)) return true;
    return false;
}

}  // namespace

void wipeSecret(Secret* secret) {
    sodium_memzero(secret, sizeof *secret);
}

void wipeKeyFileText(KeyFileText* file) {
    sodium_memzero(file, sizeof *file);
}

int checkKeyFile(const char* text, size_t length, unsigned* lineNumber) {
    LineCursor c{text, length, 0, 0};
    KeyLine line;
    bool anyKey = false;
    int rc;
    while ((rc = nextKeyLine(&c, &line)) == KEYED_OK) {
        if (idAppearsBefore(text, length, line, c.number)) {
            *lineNumber = c.number;
            return KEYED_FILE_SAME_ID;
        }
        anyKey = true;
    }
    // Only LINES_END means that the whole text was read; anything else is the refused line's
    // status.
    if (rc != LINES_END) {
        *lineNumber = c.number;
        return rc;
    }
    return anyKey ? KEYED_OK : KEYED_FILE_NO_KEY;
}

int pickSecret(const char* text, size_t length, const char* peerId, size_t peerLength,
               Secret* secret) {
    unsigned lineNumber;
    // Checking everything first means a bad line after the peer's own still refuses the file, and
    // the loop below can take any status but KEYED_OK as the end.
    if (int rc = checkKeyFile(text, length, &lineNumber)) return rc;
    LineCursor c{text, length, 0, 0};
    KeyLine line;
    KeyLine chosen{};
    bool found = false;
    while (nextKeyLine(&c, &line) == KEYED_OK) {
        if (sameId(line.id, line.idLength, peerId, peerLength)) {
            chosen = line;
            found = true;
            break;
        }
        // No break here: a later line with the peer's own ID must still win. With "* a" before "AB
        // b", peer ab gets b and peer CD gets a.
        if (line.idLength == 1 && line.id[0] == '*') {
            chosen = line;
            found = true;
        }
    }
    if (!found) return KEYED_FILE_NO_KEY;
    // Fits, because nextKeyLine refuses secrets above SECRET_MAX. No terminating zero is added;
    // length alone marks the end.
    memcpy(secret->bytes, chosen.secret, chosen.secretLength);
    secret->length = chosen.secretLength;
    return KEYED_OK;
}

int loadKeyFile(const char* path, KeyFileText* file, unsigned* lineNumber) {
    int rc = osReadPrivateFile(path, file->bytes, sizeof file->bytes, &file->length);
    // A failed read keeps the platform's own status, which KeyedStatus shares, and leaves
    // *lineNumber unset.
    if (rc == PRIVATE_FILE_OK) rc = checkKeyFile(file->bytes, file->length, lineNumber);
    if (rc != KEYED_OK) wipeKeyFileText(file);
    return rc;
}
