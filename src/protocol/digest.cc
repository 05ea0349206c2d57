// XXH3 from Debian's libxxhash.
#include "protocol/digest.h"

#include <xxhash.h>
// On x86 the library picks the widest vector unit at run time (AVX2 more than doubles the
// rate of the baseline SSE2): the digest is on both sides' path of every byte.
#if defined(__x86_64__) && __has_include(<xxh_x86dispatch.h>)
#include <xxh_x86dispatch.h>
#endif

#include <cstring>

namespace {

Digest canonical(XXH128_hash_t hash) {
    XXH128_canonical_t c;
    XXH128_canonicalFromHash(&c, hash);
    Digest d;
    static_assert(sizeof c.digest == DIGEST_SIZE);
    memcpy(d.bytes, c.digest, DIGEST_SIZE);
    return d;
}

}  // namespace

bool sameDigest(const Digest& a, const Digest& b) {
    return memcmp(a.bytes, b.bytes, DIGEST_SIZE) == 0;
}

bool beginDigest(DigestState* d) {
    XXH3_state_t* state = XXH3_createState();
    d->state = state;
    return state != nullptr && XXH3_128bits_reset(state) == XXH_OK;
}

void addToDigest(DigestState* d, const void* bytes, size_t n) {
    XXH3_128bits_update(static_cast<XXH3_state_t*>(d->state), bytes, n);
}

Digest endDigest(DigestState* d) {
    auto* state = static_cast<XXH3_state_t*>(d->state);
    Digest digest = canonical(XXH3_128bits_digest(state));
    XXH3_128bits_reset(state);
    return digest;
}

void releaseDigest(DigestState* d) {
    XXH3_freeState(static_cast<XXH3_state_t*>(d->state));
    d->state = nullptr;
}

Digest digestOf(const void* bytes, size_t n) {
    return canonical(XXH3_128bits(bytes, n));
}

uint64_t nameHash(const char* name) {
    return XXH3_64bits(name, strlen(name));
}
