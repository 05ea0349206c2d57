// Partial files' notes as a file system may hold them, planted by anyone who may write the
// target directory: the decoder over arbitrary bytes, and a note that decoded written again and
// read back to the same values.
#include <cstdlib>
#include <cstring>

#include "receiver/partialNote.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PartialNote n;
    if (decodePartialNote(data, size, &n) != NOTE_OK) return 0;
    uint8_t out[PARTIAL_NOTE_MAX];
    size_t used = 0;
    if (encodePartialNote(n, out, sizeof out, &used) != NOTE_OK) abort();
    if (used != size || memcmp(out, data, size) != 0) abort();
    PartialNote back;
    if (decodePartialNote(out, used, &back) != NOTE_OK) abort();
    if (back.fileSize != n.fileSize || back.held != n.held || strcmp(back.name, n.name) != 0 ||
        back.modifiedSeconds != n.modifiedSeconds ||
        back.modifiedNanoseconds != n.modifiedNanoseconds ||
        !sameDigest(back.lastChunk, n.lastChunk))
        abort();
    return 0;
}
