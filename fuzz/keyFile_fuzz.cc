// Key files as anyone may write them: the check over arbitrary bytes, and for a file that
// passes it, the secret each of its own IDs and a stranger get, which must be a secret as the
// format defines one.
#include <cstdlib>
#include <cstring>

#include "keyed/keyFile.h"
#include "keyed/keyedStatus.h"

namespace {

bool blank(uint8_t c) {
    return c == ' ' || c == '\t';
}

void checkSecret(const Secret& s) {
    if (s.length == 0 || s.length > SECRET_MAX) abort();
    if (blank(s.bytes[0]) || blank(s.bytes[s.length - 1])) abort();
    for (size_t i = 0; i < s.length; ++i)
        if ((s.bytes[i] < 0x20 && s.bytes[i] != '\t') || s.bytes[i] == 0x7F) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > KEY_FILE_MAX) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    unsigned line = 0;
    int rc = checkKeyFile(text, size, &line);
    Secret secret;
    if (rc != KEYED_OK) {
        if (line == 0 && rc != KEYED_FILE_NO_KEY) abort();
        if (pickSecret(text, size, "JOE", 3, &secret) != rc) abort();
        return 0;
    }
    // Every ID that begins a line gets a secret; so does a stranger when there is a "*" line.
    const char* p = text;
    const char* end = text + size;
    while (p < end) {
        const char* nl = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
        const char* lineEnd = nl ? nl : end;
        while (p < lineEnd && blank(uint8_t(*p))) ++p;
        const char* id = p;
        while (p < lineEnd && !blank(uint8_t(*p)) && *p != '\r') ++p;
        if (id < p && *id != '#') {
            if (pickSecret(text, size, id, size_t(p - id), &secret) != KEYED_OK) abort();
            checkSecret(secret);
        }
        p = nl ? nl + 1 : end;
    }
    rc = pickSecret(text, size, "\x01", 1, &secret);
    if (rc == KEYED_OK)
        checkSecret(secret);
    else if (rc != KEYED_FILE_NO_KEY)
        abort();
    wipeSecret(&secret);
    return 0;
}
