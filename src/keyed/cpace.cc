// CPace on ristretto255 with SHA-512, built on libsodium's group and hash.
#include "keyed/cpace.h"

#include <sodium.h>

#include <cstring>

#include "keyed/keyedStatus.h"
#include "wire/text.h"

namespace {

// Runs a password-authenticated key exchange. Each end turns the shared secret, a channel id and a
// session id into a group generator, and the two reach the same key only when these inputs agree.
// cpaceStart draws a scalar and leaves it with the resulting share in CpaceState; after the shares
// are swapped, cpaceFinish uses the scalar once, wipes it and has cpaceIsk hash the exchange into
// the key. cpaceProof and cpaceCheckProof then let each end show the other that it holds that key.
const char DSI[] = "CPaceRistretto255";
const char DSI_ISK[] = "CPaceRistretto255_ISK";
const char MAC_LABEL[] = "CPaceMac";
const char CHANNEL_LABEL[] = "SKIFLINK keyed 1";
constexpr size_t SHA512_BLOCK = 128;
// The longest generator string: DSI, a secret of 256 bytes, the padding, CI and sid.
constexpr size_t GENERATOR_STRING_MAX = 1024;

// A bounded output: a write that does not fit marks it full and writes nothing more.
struct ByteWriter {
    uint8_t* out;
    size_t cap;
    size_t used;
    bool full;
};

void putBytes(ByteWriter* w, const void* p, size_t n) {
    // used never passes cap, so the subtraction cannot wrap, whereas used + n could. full stays
    // set, so a shorter piece cannot slip in behind one that was left out, and callers need to
    // test it only once at the end.
    if (w->full || w->cap - w->used < n) {
        w->full = true;
        return;
    }
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (n) memcpy(w->out + w->used, p, n);
    w->used += n;
}

// LEB128 of n: 7 bits a byte, least significant first.
size_t lengthPrefix(size_t n, uint8_t prefix[10]) {
    // 300 becomes 0xAC 0x02: the low seven bits, 0x2C, with the continuation bit, then 2. Zero
    // still gives one byte, 0x00, because the test comes last. Ten bytes are enough for 64 bits.
    size_t i = 0;
    do {
        prefix[i++] = uint8_t((n & 0x7F) | (n >= 0x80 ? 0x80 : 0));
        n >>= 7;
    } while (n != 0);
    return i;
}

// prepend_len(p)
void putLv(ByteWriter* w, const void* p, size_t n) {
    uint8_t prefix[10];
    // lengthPrefix fills prefix while the arguments are evaluated, before putBytes reads it. The
    // length in front keeps neighbours apart: "AB", "C" and "A", "BC" would otherwise join to the
    // same bytes.
    putBytes(w, prefix, lengthPrefix(n, prefix));
    putBytes(w, p, n);
}

void hashLv(crypto_hash_sha512_state* h, const void* p, size_t n) {
    uint8_t prefix[10];
    crypto_hash_sha512_update(h, prefix, lengthPrefix(n, prefix));
    crypto_hash_sha512_update(h, static_cast<const uint8_t*>(p), n);
}

void putUpperLv(ByteWriter* w, const char* text) {
    char upper[CPACE_CI_MAX];
    size_t n = strlen(text);
    // A text that is too long fails the whole string instead of being cut, since two long names
    // could be equal once cut.
    if (n > sizeof upper) {
        w->full = true;
        return;
    }
    // Upper case makes both ends build the same id when a name was typed in different case.
    for (size_t i = 0; i < n; ++i) upper[i] = upperAscii(text[i]);
    putLv(w, upper, n);
}

void macKey(const uint8_t isk[CPACE_ISK_SIZE], const uint8_t sid[CPACE_SID_SIZE],
            uint8_t key[crypto_hash_sha512_BYTES]) {
    crypto_hash_sha512_state h;
    crypto_hash_sha512_init(&h);
    crypto_hash_sha512_update(&h, reinterpret_cast<const uint8_t*>(MAC_LABEL),
                              sizeof MAC_LABEL - 1);
    // No length prefixes are needed here: the label is constant and sid and isk have fixed sizes,
    // so the boundaries cannot shift.
    crypto_hash_sha512_update(&h, sid, CPACE_SID_SIZE);
    crypto_hash_sha512_update(&h, isk, CPACE_ISK_SIZE);
    crypto_hash_sha512_final(&h, key);
    sodium_memzero(&h, sizeof h);
}

}  // namespace

int cpaceChannelId(const char* senderId, const char* receiverId, const char* scope, uint8_t* out,
                   size_t cap, size_t* used) {
    // The names go in by role, sender before receiver. Both ends must pass them in that order, not
    // as own and peer, or their generators differ. *used is set only on success.
    ByteWriter w{out, cap, 0, false};
    putLv(&w, CHANNEL_LABEL, sizeof CHANNEL_LABEL - 1);
    putUpperLv(&w, senderId);
    putUpperLv(&w, receiverId);
    putUpperLv(&w, scope);
    if (w.full) return KEYED_NO_ROOM;
    *used = w.used;
    return KEYED_OK;
}

int cpaceSessionId(uint8_t sid[CPACE_SID_SIZE]) {
    // sodium_init returns 1 when the library was already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0) return KEYED_CRYPTO_FAILED;
    randombytes_buf(sid, CPACE_SID_SIZE);
    return KEYED_OK;
}

int cpaceGeneratorString(ByteSpan prs, ByteSpan ci, ByteSpan sid, uint8_t* out, size_t cap,
                         size_t* used) {
    static const uint8_t ZEROS[SHA512_BLOCK] = {};
    uint8_t prefix[10];
    // The secret and the labels fill the hash's first block whatever the secret's length.
    size_t taken = lengthPrefix(prs.length, prefix) + prs.length + 1 + sizeof DSI;
    // In taken, sizeof DSI stands for its 17 characters and their length byte, and the 1 for the
    // padding's own length byte. A secret of 32 bytes takes 33 + 1 + 18 = 52, so 76 zeros fill the
    // block of 128. From 108 bytes on, the padding is empty and only its length byte is written.
    size_t padding = taken < SHA512_BLOCK ? SHA512_BLOCK - taken : 0;
    ByteWriter w{out, cap, 0, false};
    putLv(&w, DSI, sizeof DSI - 1);
    putLv(&w, prs.bytes, prs.length);
    putLv(&w, ZEROS, padding);
    putLv(&w, ci.bytes, ci.length);
    putLv(&w, sid.bytes, sid.length);
    if (w.full) return KEYED_NO_ROOM;
    *used = w.used;
    return KEYED_OK;
}

int cpaceGenerator(ByteSpan prs, ByteSpan ci, ByteSpan sid, uint8_t generator[CPACE_SHARE_SIZE]) {
    uint8_t text[GENERATOR_STRING_MAX];
    size_t length = 0;
    int rc = cpaceGeneratorString(prs, ci, sid, text, sizeof text, &length);
    if (rc == KEYED_OK) {
        uint8_t hash[crypto_hash_sha512_BYTES];
        crypto_hash_sha512(hash, text, length);
        // Maps the 64-byte hash to a group element, so equal strings give both ends the same
        // generator.
        crypto_core_ristretto255_from_hash(generator, hash);
        sodium_memzero(hash, sizeof hash);
    }
    // Also wiped after a failure, as the secret may already be in the part that was written.
    sodium_memzero(text, sizeof text);
    return rc;
}

int cpaceStartWithScalar(CpaceState* state, ByteSpan prs, ByteSpan ci,
                         const uint8_t sid[CPACE_SID_SIZE],
                         const uint8_t scalar[CPACE_SCALAR_SIZE]) {
    // Cleared first, so that a start which fails cannot leave an earlier exchange ready for
    // cpaceFinish.
    state->started = false;
    if (sodium_init() < 0) return KEYED_CRYPTO_FAILED;
    uint8_t generator[CPACE_SHARE_SIZE];
    if (int rc = cpaceGenerator(prs, ci, {sid, CPACE_SID_SIZE}, generator)) return rc;
    memcpy(state->scalar, scalar, CPACE_SCALAR_SIZE);
    memcpy(state->sid, sid, CPACE_SID_SIZE);
    // Fails when the product is the identity, as with a scalar of zero. The scalar is already in
    // the state by then, hence the cpaceAbandon below.
    int rc = crypto_scalarmult_ristretto255(state->share, state->scalar, generator);
    sodium_memzero(generator, sizeof generator);
    if (rc != 0) {
        cpaceAbandon(state);
        return KEYED_CRYPTO_FAILED;
    }
    state->started = true;
    return KEYED_OK;
}

int cpaceStart(CpaceState* state, ByteSpan prs, ByteSpan ci, const uint8_t sid[CPACE_SID_SIZE]) {
    // Needed before the random scalar is drawn, although cpaceStartWithScalar makes the same call
    // again.
    if (sodium_init() < 0) return KEYED_CRYPTO_FAILED;
    uint8_t scalar[CPACE_SCALAR_SIZE];
    crypto_core_ristretto255_scalar_random(scalar);
    int rc = cpaceStartWithScalar(state, prs, ci, sid, scalar);
    sodium_memzero(scalar, sizeof scalar);
    return rc;
}

void cpaceAbandon(CpaceState* state) {
    // Only the scalar is secret. sid and share stay, because cpaceFinish still reads them after
    // this call.
    sodium_memzero(state->scalar, sizeof state->scalar);
    state->started = false;
}

int cpaceIsk(const uint8_t sid[CPACE_SID_SIZE], const uint8_t k[CPACE_SHARE_SIZE],
             const uint8_t ya[CPACE_SHARE_SIZE], ByteSpan adA, const uint8_t yb[CPACE_SHARE_SIZE],
             ByteSpan adB, uint8_t isk[CPACE_ISK_SIZE]) {
    crypto_hash_sha512_state h;
    crypto_hash_sha512_init(&h);
    // Both ends must hash the same bytes, so the order is fixed by role: ya and adA belong to the
    // initiator, yb and adB to the responder.
    hashLv(&h, DSI_ISK, sizeof DSI_ISK - 1);
    hashLv(&h, sid, CPACE_SID_SIZE);
    hashLv(&h, k, CPACE_SHARE_SIZE);
    hashLv(&h, ya, CPACE_SHARE_SIZE);
    hashLv(&h, adA.bytes, adA.length);
    hashLv(&h, yb, CPACE_SHARE_SIZE);
    hashLv(&h, adB.bytes, adB.length);
    crypto_hash_sha512_final(&h, isk);
    sodium_memzero(&h, sizeof h);
    return KEYED_OK;
}

int cpaceFinish(CpaceState* state, CpaceRole role, const uint8_t peerShare[CPACE_SHARE_SIZE],
                ByteSpan ownAd, ByteSpan peerAd, uint8_t isk[CPACE_ISK_SIZE]) {
    // started is cleared by the first finish, so a second one ends here: a scalar meets only one
    // peer share.
    if (!state->started) return KEYED_NOT_STARTED;
    uint8_t k[CPACE_SHARE_SIZE];
    // libsodium refuses what does not decode and a product that is the identity, but Debian's
    // 1.0.18 reads past a set top bit, which no canonical encoding has.
    int rc =
        (peerShare[31] & 0x80) ? -1 : crypto_scalarmult_ristretto255(k, state->scalar, peerShare);
    // Done before rc is looked at, so a refused share uses up the scalar too and the exchange has
    // to start again.
    cpaceAbandon(state);
    if (rc != 0) {
        sodium_memzero(k, sizeof k);
        return KEYED_BAD_SHARE;
    }
    // The initiator puts its own share first and the responder puts the peer's first, so both give
    // cpaceIsk the same sequence.
    if (role == CPACE_INITIATOR)
        cpaceIsk(state->sid, k, state->share, ownAd, peerShare, peerAd, isk);
    else
        cpaceIsk(state->sid, k, peerShare, peerAd, state->share, ownAd, isk);
    sodium_memzero(k, sizeof k);
    return KEYED_OK;
}

// Computes HMAC-SHA-512 over a share and its associated data, under a key derived from isk and
// sid. The share passed in decides whose proof it is: an end makes its proof with its own share
// and checks the peer's with the peer's share.
void cpaceProof(const uint8_t isk[CPACE_ISK_SIZE], const uint8_t sid[CPACE_SID_SIZE],
                const uint8_t share[CPACE_SHARE_SIZE], ByteSpan ad,
                uint8_t proof[CPACE_PROOF_SIZE]) {
    uint8_t key[crypto_hash_sha512_BYTES];
    macKey(isk, sid, key);
    crypto_auth_hmacsha512_state h;
    crypto_auth_hmacsha512_init(&h, key, sizeof key);
    uint8_t prefix[10];
    crypto_auth_hmacsha512_update(&h, prefix, lengthPrefix(CPACE_SHARE_SIZE, prefix));
    crypto_auth_hmacsha512_update(&h, share, CPACE_SHARE_SIZE);
    // prefix can be used again, because the update above has already taken in its earlier bytes.
    crypto_auth_hmacsha512_update(&h, prefix, lengthPrefix(ad.length, prefix));
    crypto_auth_hmacsha512_update(&h, ad.bytes, ad.length);
    crypto_auth_hmacsha512_final(&h, proof);
    sodium_memzero(&h, sizeof h);
    sodium_memzero(key, sizeof key);
}

int cpaceCheckProof(const uint8_t isk[CPACE_ISK_SIZE], const uint8_t sid[CPACE_SID_SIZE],
                    const uint8_t share[CPACE_SHARE_SIZE], ByteSpan ad,
                    const uint8_t proof[CPACE_PROOF_SIZE]) {
    uint8_t expected[CPACE_PROOF_SIZE];
    cpaceProof(isk, sid, share, ad, expected);
    // sodium_memcmp takes the same time wherever the first difference lies, so the timing does not
    // tell how much of a proof was right.
    int same = sodium_memcmp(expected, proof, CPACE_PROOF_SIZE);
    // expected is the valid proof itself, so it is not left on the stack after a mismatch.
    sodium_memzero(expected, sizeof expected);
    return same == 0 ? KEYED_OK : KEYED_BAD_PROOF;
}
