// Writing and reading the extension record.
#include "protocol/extension.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <cstring>

#include "wire/byteCursor.h"
#include "protocol/message.h"

namespace {

// Turns an ExtensionRecord into tagged fields behind a short head and back again, with a CRC-32
// that ties the record to the plain header of its message. On the way out, writeMessageExtension
// calls encodeExtension, which writes the fields first, then the head that states their length,
// then the checksum over both. On the way in, decodeExtension checks the checksum before it
// believes any field, reads the fields one by one within their own bounds, and leaves it to
// checkComplete to judge whether they make a whole record of that kind. The plain header must
// therefore be final before the record is written.
constexpr uint8_t MAGIC[4] = {'S', 'K', 'X', 'R'};

// Eight tables, so that eight bytes take eight independent look-ups: every control message's
// record covers its 375-byte plain header, and a byte at a time cost each side microseconds a
// file.
constexpr std::array<std::array<uint32_t, 256>, 8> CRC_TABLES = [] {
    std::array<std::array<uint32_t, 256>, 8> tables = {};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Eight shifts take one byte through the reflected polynomial: 128 shifts down to 1 in
        // seven steps, and the eighth makes tables[0][128] equal to 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][i] = c;
    }
    // Each further table carries the entry of the one before it past one more zero byte, so
    // tables[t][i] is the effect of byte i with t bytes still to come after it.
    for (uint32_t i = 0; i < 256; ++i)
        for (int t = 1; t < 8; ++t)
            tables[t][i] = tables[0][tables[t - 1][i] & 0xFF] ^ (tables[t - 1][i] >> 8);
    return tables;
}();

constexpr uint32_t NANOSECONDS_PER_SECOND = 1000000000u;

// The plain header of a control message, which its record is bound to.
RecordBinding plainHeaderOf(const uint8_t* block) {
    return {block, sizeof(MessageHeader)};
}

int putField(WireWriter* w, uint8_t type, const void* value, size_t n) {
    // A field is its type, a two-byte length and the value. The length lets a reader step over
    // types it does not know.
    if (putU8(w, type) || putU16(w, uint16_t(n)) || putBytes(w, value, n)) return EXT_NO_ROOM;
    return EXT_OK;
}

int putU32Field(WireWriter* w, uint8_t type, uint32_t v) {
    uint8_t b[4];
    WireWriter value = {b, sizeof b, 0};
    putU32(&value, v);
    return putField(w, type, b, sizeof b);
}

int putFeatures(WireWriter* w, const ExtensionRecord& r) {
    if (putU32Field(w, FIELD_FEATURES, r.features)) return EXT_NO_ROOM;
    // Window and data size mean something only with the flow, so without that bit the record ends
    // its features here.
    if (!(r.features & FEATURE_FLOW)) return EXT_OK;
    // High byte first, as the reader expects: a window of 0x0102 goes out as 01 02.
    uint8_t window[2] = {uint8_t(r.window >> 8), uint8_t(r.window)};
    if (putField(w, FIELD_WINDOW, window, 2)) return EXT_NO_ROOM;
    return putU32Field(w, FIELD_DATA_SIZE, r.dataSize);
}

// The keyed handshake's fields, after all others: the proof ends the record.
int putKeyedFields(WireWriter* w, const ExtensionRecord& r) {
    if (r.hasKeyShare && putField(w, FIELD_KEY_SHARE, r.keyShare, KEY_SHARE_SIZE))
        return EXT_NO_ROOM;
    if (r.hasSessionId && putField(w, FIELD_SESSION_ID, r.sessionId, KEY_SESSION_ID_SIZE))
        return EXT_NO_ROOM;
    // Cipher 0 means none and is never written, which is why readKeyedField treats a zero as
    // malformed.
    if (r.cipher && putField(w, FIELD_CIPHER, &r.cipher, 1)) return EXT_NO_ROOM;
    if (r.hasKeyProof && putField(w, FIELD_KEY_PROOF, r.keyProof, KEY_PROOF_SIZE))
        return EXT_NO_ROOM;
    return EXT_OK;
}

int putAcknowledgement(WireWriter* w, const ExtensionRecord& r) {
    // The features go out even when they are 0, because checkComplete refuses an acknowledgement
    // without them. A probe or file header leaves them out instead.
    if (putFeatures(w, r)) return EXT_NO_ROOM;
    // The field has no value; its presence alone sets hasCandidate at the reader.
    if (r.hasCandidate && putField(w, FIELD_CANDIDATE, nullptr, 0)) return EXT_NO_ROOM;
    if (!r.hasResume) return EXT_OK;
    uint8_t b[8];
    WireWriter value = {b, sizeof b, 0};
    putU64(&value, r.resumeOffset);
    return putField(w, FIELD_PARTIAL, b, sizeof b);
}

// The credit flow's fields by the kind of record; every other kind passes them over.
uint8_t creditCarried(uint8_t kind) {
    switch (kind) {
        case EXT_ACKNOWLEDGEMENT:
            return CARRIES_GRANT | CARRIES_SEEN_SAME;
        case EXT_MATCH:
            return CARRIES_FILE;
        case EXT_CREDIT:
            return CARRIES_GRANT;
        case EXT_DATA:
            return CARRIES_FILE | CARRIES_FROM;
        default:
            return 0;
    }
}

int putKindFields(WireWriter* w, const ExtensionRecord& r) {
    // These two kinds consist of credit fields alone, which putFields adds after this returns.
    if (r.kind == EXT_CREDIT || r.kind == EXT_DATA) return EXT_OK;
    if (r.kind == EXT_ACKNOWLEDGEMENT) return putAcknowledgement(w, r);
    if (r.kind == EXT_FLUSH) return EXT_OK;
    if (r.kind == EXT_DONE) {
        // The same bounds hold at the reader, so a count outside them is refused here rather than
        // sent as a record the peer would reject.
        if (r.done.count == 0 || r.done.count > DONE_OUTCOMES_MAX) return EXT_NO_ROOM;
        return putField(w, FIELD_OUTCOME, r.done.outcomes, r.done.count);
    }
    if (r.kind == EXT_MATCH) return putField(w, FIELD_MATCH, &r.match, 1);
    if (r.kind == EXT_PROBE) return r.features ? putFeatures(w, r) : EXT_OK;
    // Whatever kind is left is written as a file header. The lengths are checked before the copies
    // so that no more is read from the record's text than the limits allow.
    if (r.nameLength > EXT_NAME_MAX || r.directoryLength > EXT_DIRECTORY_MAX) return EXT_NO_ROOM;
    uint8_t b[12];
    WireWriter value = {b, sizeof b, 0};
    if (putField(w, FIELD_NAME, r.name, r.nameLength)) return EXT_NO_ROOM;
    if (r.directoryLength > 0 && putField(w, FIELD_DIRECTORY, r.directory, r.directoryLength))
        return EXT_NO_ROOM;
    putU64(&value, r.size);
    if (putField(w, FIELD_SIZE, b, 8)) return EXT_NO_ROOM;
    // The buffer is used again for the time: 8 bytes of seconds, then 4 of nanoseconds. Without
    // the reset they would land behind the size.
    value.pos = 0;
    // Negative seconds, for times before 1970, travel as their two's complement bits, and
    // readField casts them back.
    putU64(&value, uint64_t(r.modifiedSeconds));
    putU32(&value, r.modifiedNanoseconds);
    if (putField(w, FIELD_MODIFIED, b, 12)) return EXT_NO_ROOM;
    if (putU32Field(w, FIELD_MODE, r.mode)) return EXT_NO_ROOM;
    // A plain file is told by the absence of this field; the reader takes only a link or a
    // directory here.
    if (r.entry != ENTRY_TYPE_FILE && putField(w, FIELD_ENTRY, &r.entry, 1)) return EXT_NO_ROOM;
    if (r.entry == ENTRY_TYPE_LINK &&
        (r.linkTargetLength > EXT_LINK_TARGET_MAX ||
         putField(w, FIELD_LINK_TARGET, r.linkTarget, r.linkTargetLength)))
        return EXT_NO_ROOM;
    return r.features ? putFeatures(w, r) : EXT_OK;
}

int putFields(WireWriter* w, const ExtensionRecord& r) {
    if (int status = putKindFields(w, r)) return status;
    // The order matters at the end: credit fields go before the keyed ones, because
    // decodeExtension refuses a key proof with anything behind it.
    if (putCreditFields(w, creditCarried(r.kind), r.credit)) return EXT_NO_ROOM;
    bool keyed = r.kind == EXT_PROBE || r.kind == EXT_ACKNOWLEDGEMENT;
    return keyed ? putKeyedFields(w, r) : EXT_OK;
}

// A name or directory as the peer holds it: bytes without a zero byte among them.
int readText(WireReader* value, size_t max, char* out, uint16_t* length) {
    size_t n = wireLeft(value);
    // A zero byte inside would cut the text short for code that reads it as a C string, so the
    // stored length and the string could disagree.
    if (n > max || memchr(value->p + value->pos, 0, n) != nullptr) return EXT_MALFORMED;
    readBytes(value, out, n);
    // The terminator lands at index max when the text is as long as allowed, so out needs max + 1
    // bytes.
    out[n] = '\0';
    *length = uint16_t(n);
    return EXT_OK;
}

int readFixed(WireReader* value, size_t width) {
    // The reader spans just this field, so a value that is too long is refused as well as one that
    // is too short.
    return wireLeft(value) == width ? EXT_OK : EXT_MALFORMED;
}

int readKeyedField(uint8_t type, WireReader* value, ExtensionRecord* r) {
    switch (type) {
        case FIELD_KEY_SHARE:
            if (readFixed(value, KEY_SHARE_SIZE)) return EXT_MALFORMED;
            readBytes(value, r->keyShare, KEY_SHARE_SIZE);
            r->hasKeyShare = true;
            return EXT_OK;
        case FIELD_SESSION_ID:
            if (readFixed(value, KEY_SESSION_ID_SIZE)) return EXT_MALFORMED;
            readBytes(value, r->sessionId, KEY_SESSION_ID_SIZE);
            r->hasSessionId = true;
            return EXT_OK;
        case FIELD_CIPHER:
            if (readFixed(value, 1)) return EXT_MALFORMED;
            readU8(value, &r->cipher);
            return r->cipher != 0 ? EXT_OK : EXT_MALFORMED;
        default:
            // The proof, which the caller has found last and of its exact length.
            readBytes(value, r->keyProof, KEY_PROOF_SIZE);
            r->hasKeyProof = true;
            return EXT_OK;
    }
}

// One field's value; unknown types are passed over.
int readField(uint8_t type, WireReader* value, ExtensionRecord* r) {
    switch (type) {
        case FIELD_NAME:
            if (wireLeft(value) == 0) return EXT_MALFORMED;
            return readText(value, EXT_NAME_MAX, r->name, &r->nameLength);
        case FIELD_DIRECTORY:
            return readText(value, EXT_DIRECTORY_MAX, r->directory, &r->directoryLength);
        case FIELD_SIZE:
            if (readFixed(value, 8)) return EXT_MALFORMED;
            readU64(value, &r->size);
            return EXT_OK;
        case FIELD_MODIFIED: {
            if (readFixed(value, 12)) return EXT_MALFORMED;
            uint64_t seconds = 0;
            readU64(value, &seconds);
            readU32(value, &r->modifiedNanoseconds);
            r->modifiedSeconds = int64_t(seconds);
            // A whole second or more in the nanoseconds is refused, so 999999999 is the highest
            // value that passes.
            return r->modifiedNanoseconds < NANOSECONDS_PER_SECOND ? EXT_OK : EXT_MALFORMED;
        }
        case FIELD_MODE:
            if (readFixed(value, 4)) return EXT_MALFORMED;
            readU32(value, &r->mode);
            return EXT_OK;
        case FIELD_FEATURES:
            if (readFixed(value, 4)) return EXT_MALFORMED;
            readU32(value, &r->features);
            return EXT_OK;
        case FIELD_WINDOW:
            if (readFixed(value, 2)) return EXT_MALFORMED;
            readU16(value, &r->window);
            return EXT_OK;
        case FIELD_DATA_SIZE:
            if (readFixed(value, 4)) return EXT_MALFORMED;
            readU32(value, &r->dataSize);
            return EXT_OK;
        case FIELD_CANDIDATE:
            if (readFixed(value, 0)) return EXT_MALFORMED;
            r->hasCandidate = true;
            return EXT_OK;
        case FIELD_PARTIAL:
            if (readFixed(value, 8)) return EXT_MALFORMED;
            readU64(value, &r->resumeOffset);
            r->hasResume = true;
            return EXT_OK;
        case FIELD_MATCH:
            if (readFixed(value, 1)) return EXT_MALFORMED;
            readU8(value, &r->match);
            // MATCH_DIFFERS_KEPT is the highest word accepted; a new word above it needs this
            // bound raised too.
            return r->match <= MATCH_DIFFERS_KEPT ? EXT_OK : EXT_MALFORMED;
        case FIELD_ENTRY:
            if (readFixed(value, 1)) return EXT_MALFORMED;
            readU8(value, &r->entry);
            return r->entry == ENTRY_TYPE_LINK || r->entry == ENTRY_TYPE_DIRECTORY ? EXT_OK
                                                                                   : EXT_MALFORMED;
        case FIELD_LINK_TARGET:
            if (wireLeft(value) == 0) return EXT_MALFORMED;
            return readText(value, EXT_LINK_TARGET_MAX, r->linkTarget, &r->linkTargetLength);
        case FIELD_OUTCOME: {
            size_t n = wireLeft(value);
            if (n == 0 || n > DONE_OUTCOMES_MAX) return EXT_MALFORMED;
            readBytes(value, r->done.outcomes, n);
            r->done.count = uint8_t(n);
            return EXT_OK;
        }
        case FIELD_KEY_SHARE:
        case FIELD_SESSION_ID:
        case FIELD_CIPHER:
        case FIELD_KEY_PROOF:
            return readKeyedField(type, value, r);
        default:
            // Which credit fields count depends on the record's kind, so decodeExtension has to
            // set r->kind before it reads the first field.
            return readCreditField(creditCarried(r->kind), type, value, &r->credit) ? EXT_MALFORMED
                                                                                     : EXT_OK;
    }
}

// Bit of a field type among those already read.
uint32_t bitOf(uint8_t type) {
    // Shifting a 32-bit value by 32 or more is undefined, so higher types get no bit. They are
    // then never noticed as repeated and cannot be made required through this mask.
    return type < 32 ? 1u << type : 0;
}

int checkComplete(const ExtensionRecord& r, uint32_t seen) {
    uint32_t needed = 0;
    if (r.kind == EXT_FILE_HEADER)
        needed = bitOf(FIELD_NAME) | bitOf(FIELD_SIZE) | bitOf(FIELD_MODIFIED) | bitOf(FIELD_MODE);
    else if (r.kind == EXT_ACKNOWLEDGEMENT)
        needed = bitOf(FIELD_FEATURES);
    else if (r.kind == EXT_DONE)
        needed = bitOf(FIELD_OUTCOME);
    else if (r.kind == EXT_MATCH)
        needed = bitOf(FIELD_MATCH);
    // Every needed bit must be among those seen: a file header with name, size and mode but no
    // modified time is incomplete, even though each field was sound.
    if ((seen & needed) != needed || !creditFieldsComplete(r.kind, r.credit)) return EXT_INCOMPLETE;
    // A link is its target text, and only an entry has none of a file's data.
    if (r.kind != EXT_FILE_HEADER) return EXT_OK;
    if (r.entry == ENTRY_TYPE_LINK && !(seen & bitOf(FIELD_LINK_TARGET))) return EXT_INCOMPLETE;
    // A target on a file or directory contradicts the entry type, so it is malformed rather than
    // incomplete.
    if (r.entry != ENTRY_TYPE_LINK && (seen & bitOf(FIELD_LINK_TARGET))) return EXT_MALFORMED;
    // Links and directories have no data to follow, so a size other than 0 would announce bytes
    // that never come.
    return r.entry != ENTRY_TYPE_FILE && r.size != 0 ? EXT_MALFORMED : EXT_OK;
}

}  // namespace

// Reduces an offer to what can work together, dropping unknown bits. An offer of flow, resume and
// credit without the digest comes down to flow alone, since resume and credit both need the
// digest.
uint32_t agreeableFeatures(uint32_t offered) {
    uint32_t features = offered & (FEATURE_FLOW | FEATURE_DIGEST | FEATURE_UNCHANGED |
                                   FEATURE_RESUME | FEATURE_ENTRIES);
    // Both lean on the chunk digests and the done messages.
    if (!(features & FEATURE_DIGEST)) features &= ~uint32_t(FEATURE_UNCHANGED | FEATURE_RESUME);
    // The credit counts data messages and settles files by their outcomes.
    if ((offered & FEATURE_CREDIT) && (features & FEATURE_FLOW) && (features & FEATURE_DIGEST))
        features |= FEATURE_CREDIT;
    return features;
}

namespace {

// The CRC register c (inverted, as it runs) over n bytes, eight at a time through the tables.
uint32_t crc32Tables(uint32_t c, const uint8_t* bytes, size_t n) {
    const auto& t = CRC_TABLES;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // The register is 32 bits wide, so it mixes into the first four bytes only; the other four
        // are looked up as they are.
        uint32_t low = c ^ (uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 |
                            uint32_t(bytes[i + 2]) << 16 | uint32_t(bytes[i + 3]) << 24);
        // The first byte has seven more behind it in this step and so takes table 7, while the
        // last takes table 0.
        c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
            t[4][low >> 24] ^ t[3][bytes[i + 4]] ^ t[2][bytes[i + 5]] ^ t[1][bytes[i + 6]] ^
            t[0][bytes[i + 7]];
    }
    // Up to seven bytes remain and go one at a time through the first table.
    for (; i < n; ++i) c = t[0][(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c;
}

#if defined(__x86_64__)
// Below this the tables are as fast: the folding's set-up and reduction cost what 64 bytes do.
constexpr size_t FOLD_MIN = 64;

bool canFold() {
    // The processor is asked once and the answer kept. crc32Folded is compiled for these
    // instructions and must run only where this is true, or it stops on an illegal instruction.
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return can;
}

#define CRC_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

CRC_FOLD_TARGET inline __m128i load128(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x times x^k (the two halves of k for its two halves) folded onto the next 128 bits.
CRC_FOLD_TARGET inline __m128i fold128(__m128i x, __m128i k, __m128i next) {
    // Carry-less products combine by XOR, so the two halves can be multiplied apart and joined
    // with the next block in any order.
    __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// The register c over n bytes (at least FOLD_MIN, a multiple of 16) by carry-less
// multiplication: four lanes of 128 bits folded 64 bytes at a time, then into one, then reduced
// to 32 bits (Barrett), with the bit-reflected constants of the polynomial 0x104C11DB7 (Gopal et
// al., "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ", Intel, 2009). The same
// value as the tables give, in a fraction of the time.
CRC_FOLD_TARGET uint32_t crc32Folded(uint32_t c, const uint8_t* p, size_t n) {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    // The running register enters through the first 32 bits of data, just as the tables mix it
    // into the first four bytes.
    __m128i x1 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(int(c)));
    __m128i x2 = load128(p + 16);
    __m128i x3 = load128(p + 32);
    __m128i x4 = load128(p + 48);
    p += 64;
    n -= 64;
    // Each lane jumps 64 bytes ahead on its own, so the four multiplications do not wait for one
    // another.
    for (; n >= 64; p += 64, n -= 64) {
        x1 = fold128(x1, k1k2, load128(p));
        x2 = fold128(x2, k1k2, load128(p + 16));
        x3 = fold128(x3, k1k2, load128(p + 32));
        x4 = fold128(x4, k1k2, load128(p + 48));
    }
    // The lanes are merged in stream order, each fold moving the sum 16 bytes on, which is why
    // k3k4 replaces k1k2 from here.
    x1 = fold128(x1, k3k4, x2);
    x1 = fold128(x1, k3k4, x3);
    x1 = fold128(x1, k3k4, x4);
    // For the 368 bytes folded of a 375-byte header, the first 64 are loaded, four rounds take
    // 256, and the last 48 pass here in three steps.
    for (; n >= 16; p += 16, n -= 16) x1 = fold128(x1, k3k4, load128(p));
    // 128 bits to 64, then to 32 by Barrett reduction.
    __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x = _mm_xor_si128(_mm_srli_si128(x, 4),
                      _mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    // The reduction leaves the register in the second 32-bit word, not the lowest.
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}
#undef CRC_FOLD_TARGET
#endif

}  // namespace

uint32_t crc32Update(uint32_t crc, const uint8_t* bytes, size_t n) {
    // The inversion here undoes the one at the return, so a result can be passed back in to go on:
    // two calls over two pieces give the CRC of the pieces joined.
    uint32_t c = crc ^ 0xFFFFFFFFu;
#if defined(__x86_64__)
    if (n >= FOLD_MIN && canFold()) {
        // Folding takes only whole 16-byte blocks: of 375 bytes it does 368, and the tables finish
        // the other 7.
        size_t folded = n & ~size_t(15);
        c = crc32Folded(c, bytes, folded);
        bytes += folded;
        n -= folded;
    }
#endif
    return crc32Tables(c, bytes, n) ^ 0xFFFFFFFFu;
}

int encodeExtension(const ExtensionRecord& r, RecordBinding binding, uint8_t* out, size_t cap,
                    size_t* used) {
    if (cap < EXTENSION_HEADER_SIZE) return EXT_NO_ROOM;
    // The fields are laid down behind the space kept for the head, because the head states their
    // total length.
    WireWriter fields = {out + EXTENSION_HEADER_SIZE, cap - EXTENSION_HEADER_SIZE, 0};
    if (int status = putFields(&fields, r)) return status;
    if (fields.pos > 0xFFFF) return EXT_NO_ROOM;
    WireWriter head = {out, EXTENSION_HEADER_SIZE, 0};
    putBytes(&head, MAGIC, sizeof MAGIC);
    putU8(&head, EXTENSION_VERSION);
    putU8(&head, r.kind);
    putU16(&head, uint16_t(fields.pos));
    // The 8 bytes are the magic, version, kind and length; the checksum itself follows them and is
    // left out. With the plain header included, a record copied under a different header fails its
    // check.
    uint32_t crc = crc32Update(crc32Update(0, binding.bytes, binding.length), out, 8);
    putU32(&head, crc32Update(crc, fields.p, fields.pos));
    *used = EXTENSION_HEADER_SIZE + fields.pos;
    return EXT_OK;
}

int decodeExtension(const uint8_t* in, size_t len, RecordBinding binding, ExtensionRecord* r) {
    // Bytes without the magic are a message that carries no record, which callers can tell from a
    // damaged one by the status.
    if (len < sizeof MAGIC || memcmp(in, MAGIC, sizeof MAGIC) != 0) return EXT_ABSENT;
    WireReader head = {in, len, sizeof MAGIC};
    uint8_t version = 0;
    uint8_t kind = 0;
    uint16_t length = 0;
    uint32_t crc = 0;
    if (readU8(&head, &version) || readU8(&head, &kind) || readU16(&head, &length) ||
        readU32(&head, &crc))
        return EXT_TRUNCATED;
    // The stated length is compared with what arrived before the checksum runs over it, so that
    // the CRC stays within the input.
    if (wireLeft(&head) < length) return EXT_TRUNCATED;
    const uint8_t* fields = in + EXTENSION_HEADER_SIZE;
    uint32_t bound = crc32Update(0, binding.bytes, binding.length);
    if (crc32Update(crc32Update(bound, in, 8), fields, length) != crc) return EXT_BAD_CHECKSUM;
    // Higher versions are read as well: what they add has to come as new field types, which are
    // passed over.
    if (version < 1) return EXT_MALFORMED;
    // Up to this point r is untouched. Later errors can leave it partly filled, so it may be used
    // only after EXT_OK.
    if (kind < EXT_FILE_HEADER || kind > EXT_DATA) return EXT_UNKNOWN_KIND;

    *r = ExtensionRecord{};
    r->version = version;
    r->kind = kind;
    WireReader w = {fields, length, 0};
    uint32_t seen = 0;
    while (wireLeft(&w) > 0) {
        uint8_t type = 0;
        uint16_t n = 0;
        if (readU8(&w, &type) || readU16(&w, &n) || wireLeft(&w) < n) return EXT_TRUNCATED;
        // A repeated field is refused instead of letting the later value replace the earlier one.
        if (seen & bitOf(type)) return EXT_MALFORMED;
        // The proof must have its exact length and be the last field, with nothing left behind it;
        // readKeyedField relies on this and does not check again.
        if (type == FIELD_KEY_PROOF && (n != KEY_PROOF_SIZE || wireLeft(&w) != n))
            return EXT_MALFORMED;
        seen |= bitOf(type);
        // The field gets a reader of its own, limited to its n bytes, so a bad value cannot run
        // into the next field.
        WireReader value = {w.p + w.pos, n, 0};
        if (int status = readField(type, &value, r)) return status;
        // The outer position moves by the stated length, however much of the value was read, which
        // is what carries it past unknown types.
        skipBytes(&w, n);
    }
    return checkComplete(*r, seen);
}

int writeMessageExtension(uint8_t* block, const ExtensionRecord& r, size_t* end) {
    size_t used = 0;
    int status = encodeExtension(r, plainHeaderOf(block), block + EXTENSION_OFFSET,
                                 TRANSFER_BLOCK_SIZE - EXTENSION_OFFSET, &used);
    // When encoding fails, used is still 0 and end is just EXTENSION_OFFSET; the status tells this
    // from a written record.
    if (end) *end = EXTENSION_OFFSET + used;
    return status;
}

int readMessageExtension(const uint8_t* block, size_t length, ExtensionRecord* r) {
    // A message that stops at or before the offset has no byte of a record, and this keeps the
    // subtraction below from wrapping.
    if (length <= EXTENSION_OFFSET) return EXT_ABSENT;
    return decodeExtension(block + EXTENSION_OFFSET, length - EXTENSION_OFFSET, plainHeaderOf(block),
                           r);
}
