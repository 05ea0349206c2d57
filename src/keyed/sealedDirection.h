// One direction of a keyed session: every message sealed with an AEAD under the direction's
// key, its nonce the direction's message counter (never reset, never sent), the key renewed
// every rekeyInterval messages. A message that does not open ends the direction for good.
//
//   nonce (96 bits) = | 0 0 0 0 | counter, 64 bits big-endian |
//   sealed message  = | ciphertext (as long as the message) | tag (16 bytes) |
//
// Before message number n (counting from 0) with n a multiple of rekeyInterval, n > 0, the
// key becomes nextDirectionKey(key); the counter goes on.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

#include "keyed/cipherChoice.h"
#include "keyed/keySchedule.h"

constexpr size_t SEAL_TAG_SIZE = 16;
constexpr uint64_t REKEY_INTERVAL = uint64_t(1) << 20;

struct SealedDirection {
    EVP_CIPHER_CTX* ctx;  // made once, keyed once per key; each message sets only its nonce
    SealCipher cipher;
    bool opens;        // this end opens the direction's messages; otherwise it seals them
    bool ended;        // a failure ended it: nothing more is sealed or opened
    uint64_t counter;  // messages sealed or opened so far: the next one's nonce
    uint64_t rekeyInterval;
    uint8_t key[DIRECTION_KEY_SIZE];  // the current key, kept to derive the next
};

// Keys the direction; opens says which end this is. KEYED_CRYPTO_FAILED when libcrypto
// cannot make the cipher (the direction then holds nothing to end).
int sealedDirectionStart(SealedDirection* dir, SealCipher cipher, bool opens,
                         const uint8_t key[DIRECTION_KEY_SIZE],
                         uint64_t rekeyInterval = REKEY_INTERVAL);
// Frees the cipher and wipes the key; safe to call twice.
void sealedDirectionEnd(SealedDirection* dir);

// Seals length bytes into out (length + SEAL_TAG_SIZE bytes; out may be plain itself).
// KEYED_NO_ROOM when cap is too small (the counter does not move), KEYED_COUNTER_EXHAUSTED
// after 2^64 - 1 messages, KEYED_DIRECTION_ENDED on an ended direction.
int sealMessage(SealedDirection* dir, const uint8_t* plain, size_t length, uint8_t* out, size_t cap,
                size_t* outLength);
// Opens a sealed message into out (length - SEAL_TAG_SIZE bytes; out may be sealed itself).
// KEYED_OPEN_FAILED for any change, and for a message dropped, repeated or moved: the
// direction is then ended and out holds none of the message.
int openMessage(SealedDirection* dir, const uint8_t* sealed, size_t length, uint8_t* out,
                size_t cap, size_t* outLength);
