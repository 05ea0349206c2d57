// The keys of a keyed session: one per direction from the handshake's ISK, and each
// direction's next key when it rekeys. HKDF-SHA-512 (RFC 5869) through OpenSSL's libcrypto.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keyed/byteSpan.h"

constexpr size_t DIRECTION_KEY_SIZE = 32;

// HKDF-Extract then HKDF-Expand with SHA-512; an empty salt is HashLen zero bytes, as RFC 5869
// has it. KEYED_CRYPTO_FAILED when libcrypto refuses (length above 255 * 64 among others).
int hkdfSha512(ByteSpan salt, ByteSpan ikm, ByteSpan info, uint8_t* out, size_t length);

struct DirectionKeys {
    uint8_t senderToReceiver[DIRECTION_KEY_SIZE];
    uint8_t receiverToSender[DIRECTION_KEY_SIZE];
};

// HKDF(salt empty, ISK, "SKIFLINK keyed 1 sender to receiver") and
// HKDF(salt empty, ISK, "SKIFLINK keyed 1 receiver to sender"), 32 bytes each.
int deriveDirectionKeys(const uint8_t* isk, size_t iskLength, DirectionKeys* keys);
void wipeDirectionKeys(DirectionKeys* keys);

// HKDF(salt empty, key, "SKIFLINK keyed 1 rekey"): a direction's key after the next 2^20
// messages. next may be key itself.
int nextDirectionKey(const uint8_t key[DIRECTION_KEY_SIZE], uint8_t next[DIRECTION_KEY_SIZE]);
