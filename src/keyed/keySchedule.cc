// HKDF-SHA-512 and the labels of the keyed session's keys.
#include "keyed/keySchedule.h"

#include <openssl/core_names.h>
#include <sodium.h>

#include <cstring>

#include "keyed/keyedStatus.h"
#include "keyed/libCrypto.h"

namespace {

// Both ends must use these exact bytes, or their keys differ. The labels differ from each other so
// that one input key gives unrelated outputs.
const char SENDER_TO_RECEIVER[] = "SKIFLINK keyed 1 sender to receiver";
const char RECEIVER_TO_SENDER[] = "SKIFLINK keyed 1 receiver to sender";
const char REKEY[] = "SKIFLINK keyed 1 rekey";

// strlen leaves the terminating zero out of the HKDF info.
ByteSpan label(const char* text) {
    return {reinterpret_cast<const uint8_t*>(text), strlen(text)};
}

}  // namespace

int hkdfSha512(ByteSpan salt, ByteSpan ikm, ByteSpan info, uint8_t* out, size_t length) {
    const LibCrypto* crypto = libCrypto();
    if (!crypto) return KEYED_CRYPTO_FAILED;
    EVP_KDF* kdf = crypto->kdfFetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = kdf ? crypto->kdfContextNew(kdf) : nullptr;
    // The context holds its own reference to the KDF, so the fetched one can go at once, whether
    // or not the context was made; freeing null does nothing.
    crypto->kdfFree(kdf);
    if (!ctx) return KEYED_CRYPTO_FAILED;
    static const uint8_t none = 0;  // OpenSSL wants a pointer for an empty octet string
    char digest[] = "SHA512";
    // Room for digest, key, info, the optional salt and the end marker. The entries only point at
    // their data, so digest and the caller's buffers must last until kdfDerive returns.
    OSSL_PARAM params[5];
    OSSL_PARAM* p = params;
    *p++ = crypto->paramText(OSSL_KDF_PARAM_DIGEST, digest, 0);
    *p++ = crypto->paramBytes(OSSL_KDF_PARAM_KEY,
                              const_cast<uint8_t*>(ikm.length ? ikm.bytes : &none), ikm.length);
    *p++ = crypto->paramBytes(OSSL_KDF_PARAM_INFO,
                              const_cast<uint8_t*>(info.length ? info.bytes : &none), info.length);
    // Without a salt parameter HKDF takes HashLen zeros, which is what an empty salt means.
    if (salt.length)
        *p++ =
            crypto->paramBytes(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.bytes), salt.length);
    *p = crypto->paramEnd();
    int ok = crypto->kdfDerive(ctx, out, length, params);
    crypto->kdfContextFree(ctx);
    return ok == 1 ? KEYED_OK : KEYED_CRYPTO_FAILED;
}

int deriveDirectionKeys(const uint8_t* isk, size_t iskLength, DirectionKeys* keys) {
    ByteSpan ikm{isk, iskLength};
    int rc = hkdfSha512({nullptr, 0}, ikm, label(SENDER_TO_RECEIVER), keys->senderToReceiver,
                        DIRECTION_KEY_SIZE);
    if (rc == KEYED_OK)
        rc = hkdfSha512({nullptr, 0}, ikm, label(RECEIVER_TO_SENDER), keys->receiverToSender,
                        DIRECTION_KEY_SIZE);
    // If only the second derivation fails, the first key is already in keys; wiping both leaves
    // the caller nothing to clean up.
    if (rc != KEYED_OK) wipeDirectionKeys(keys);
    return rc;
}

void wipeDirectionKeys(DirectionKeys* keys) {
    sodium_memzero(keys, sizeof *keys);
}

int nextDirectionKey(const uint8_t key[DIRECTION_KEY_SIZE], uint8_t next[DIRECTION_KEY_SIZE]) {
    // Deriving into a buffer of its own lets next be key itself, and leaves next untouched when
    // the derivation fails.
    uint8_t derived[DIRECTION_KEY_SIZE];
    int rc =
        hkdfSha512({nullptr, 0}, {key, DIRECTION_KEY_SIZE}, label(REKEY), derived, sizeof derived);
    if (rc == KEYED_OK) memcpy(next, derived, sizeof derived);
    sodium_memzero(derived, sizeof derived);
    return rc;
}
