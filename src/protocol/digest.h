// Digests of file data: XXH3-128 in its canonical (big-endian) form, whole or piece by piece,
// and the 64-bit XXH3 of a name.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t DIGEST_SIZE = 16;

struct Digest {
    uint8_t bytes[DIGEST_SIZE];
};

bool sameDigest(const Digest& a, const Digest& b);

// A digest being made over bytes that come piece by piece; its state lives on the heap.
struct DigestState {
    void* state;  // XXH3_state_t, null when it could not be had
};
// False when no memory was to be had for the state.
bool beginDigest(DigestState* d);
void addToDigest(DigestState* d, const void* bytes, size_t n);
// The digest of everything added since beginDigest or the last endDigest; the state starts
// over for the next bytes.
Digest endDigest(DigestState* d);
void releaseDigest(DigestState* d);

Digest digestOf(const void* bytes, size_t n);
uint64_t nameHash(const char* name);
