// The partial file's note and name.
#include "receiver/partialNote.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "wire/byteCursor.h"

namespace {

constexpr uint8_t NOTE_VERSION = 1;

}  // namespace

// A name that fills the whole array has no terminator and is refused like an empty one. *used is
// set only on success, though out may be partly written by then.
int encodePartialNote(const PartialNote& note, uint8_t* out, size_t cap, size_t* used) {
    size_t nameLength = strnlen(note.name, sizeof note.name);
    if (nameLength == 0 || nameLength >= sizeof note.name) return NOTE_BAD;
    WireWriter w = {out, cap, 0};
    // The order of these fields is the layout, and decodePartialNote must read them in the same
    // order.
    if (putU8(&w, NOTE_VERSION) || putU64(&w, note.fileSize) ||
        putU64(&w, uint64_t(note.modifiedSeconds)) || putU32(&w, note.modifiedNanoseconds) ||
        putU64(&w, note.held) || putBytes(&w, note.lastChunk.bytes, DIGEST_SIZE) ||
        putU16(&w, uint16_t(nameLength)) || putBytes(&w, note.name, nameLength))
        return NOTE_NO_ROOM;
    *used = w.pos;
    return NOTE_OK;
}

int decodePartialNote(const uint8_t* in, size_t len, PartialNote* note) {
    WireReader r = {in, len, 0};
    uint8_t version = 0;
    uint64_t seconds = 0;
    uint16_t nameLength = 0;
    PartialNote n = {};
    if (readU8(&r, &version) || version != NOTE_VERSION || readU64(&r, &n.fileSize) ||
        readU64(&r, &seconds) || readU32(&r, &n.modifiedNanoseconds) || readU64(&r, &n.held) ||
        readBytes(&r, n.lastChunk.bytes, DIGEST_SIZE) || readU16(&r, &nameLength))
        return NOTE_BAD;
    // The name must fill the rest exactly, so a cut note or one with trailing bytes is refused,
    // and the read below cannot run short.
    if (nameLength == 0 || nameLength >= sizeof n.name || wireLeft(&r) != nameLength)
        return NOTE_BAD;
    readBytes(&r, n.name, nameLength);
    // A zero byte inside would make strcmp see a shorter name than the note holds.
    if (memchr(n.name, 0, nameLength) != nullptr) return NOTE_BAD;
    n.modifiedSeconds = int64_t(seconds);
    *note = n;
    return NOTE_OK;
}

void partialNameOf(const char* name, char out[PARTIAL_NAME_SIZE]) {
    // Zero padding keeps the length fixed: a hash of 0x2a becomes fourteen zeros and 2a.
    snprintf(out, PARTIAL_NAME_SIZE, ".skiflink-partial-%016" PRIx64, nameHash(name));
}
