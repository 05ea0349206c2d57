// Sealing and opening one direction's messages through OpenSSL's EVP interface.
#include "keyed/sealedDirection.h"

#include <sodium.h>

#include <climits>
#include <cstring>

#include "keyed/keyedStatus.h"
#include "keyed/libCrypto.h"

namespace {

constexpr size_t NONCE_SIZE = 12;

// Four zero bytes, then the counter with its highest byte first: counter 258 ends in the bytes 1,
// 2.
void makeNonce(uint64_t counter, uint8_t nonce[NONCE_SIZE]) {
    memset(nonce, 0, 4);
    for (int i = 0; i < 8; ++i) nonce[4 + i] = uint8_t(counter >> (56 - 8 * i));
}

// Any failure ends the direction: a session never goes on after one.
int endWith(SealedDirection* dir, int status) {
    dir->ended = true;
    return status;
}

// The nonce of this message, and the next key first when the counter reached an interval.
int prepareMessage(SealedDirection* dir) {
    const LibCrypto* crypto = libCrypto();
    if (!crypto || !dir->ctx) return endWith(dir, KEYED_CRYPTO_FAILED);
    // Refusing the last value keeps the counter from wrapping to 0 and starting the nonces over.
    if (dir->counter == UINT64_MAX) return endWith(dir, KEYED_COUNTER_EXHAUSTED);
    // Both ends count alike, so they change keys at the same message without announcing it. With
    // an interval of 4, messages 0 to 3 use the first key and message 4 the next.
    if (dir->counter > 0 && dir->counter % dir->rekeyInterval == 0) {
        if (nextDirectionKey(dir->key, dir->key) != KEYED_OK ||
            crypto->cipherInit(dir->ctx, nullptr, nullptr, dir->key, nullptr, -1) != 1)
            return endWith(dir, KEYED_CRYPTO_FAILED);
    }
    uint8_t nonce[NONCE_SIZE];
    makeNonce(dir->counter, nonce);
    // Null cipher and key with -1 keep the cipher, key and direction already set, so only the
    // nonce changes.
    if (crypto->cipherInit(dir->ctx, nullptr, nullptr, nullptr, nonce, -1) != 1)
        return endWith(dir, KEYED_CRYPTO_FAILED);
    return KEYED_OK;
}

}  // namespace

int sealedDirectionStart(SealedDirection* dir, SealCipher cipher, bool opens,
                         const uint8_t key[DIRECTION_KEY_SIZE], uint64_t rekeyInterval) {
    *dir = {};
    const LibCrypto* crypto = libCrypto();
    if (!crypto) return KEYED_CRYPTO_FAILED;
    const EVP_CIPHER* type =
        cipher == SEAL_AES_256_GCM ? crypto->aes256Gcm() : crypto->chacha20Poly1305();
    dir->ctx = crypto->cipherContextNew();
    // An interval of 0 is refused here because prepareMessage divides by it.
    if (!dir->ctx || rekeyInterval == 0 ||
        crypto->cipherInit(dir->ctx, type, nullptr, key, nullptr, opens ? 0 : 1) != 1) {
        sealedDirectionEnd(dir);
        return KEYED_CRYPTO_FAILED;
    }
    dir->cipher = cipher;
    dir->opens = opens;
    dir->rekeyInterval = rekeyInterval;
    memcpy(dir->key, key, DIRECTION_KEY_SIZE);
    return KEYED_OK;
}

void sealedDirectionEnd(SealedDirection* dir) {
    // Freeing cleanses the expanded key; a context was made only with libcrypto loaded.
    if (dir->ctx) libCrypto()->cipherContextFree(dir->ctx);
    dir->ctx = nullptr;
    dir->ended = true;
    sodium_memzero(dir->key, sizeof dir->key);
}

int sealMessage(SealedDirection* dir, const uint8_t* plain, size_t length, uint8_t* out, size_t cap,
                size_t* outLength) {
    // A direction made for opening gives the same status, but is not ended by the mistake.
    if (dir->ended || dir->opens) return KEYED_DIRECTION_ENDED;
    // EVP takes int lengths. The first test also keeps length + SEAL_TAG_SIZE in the second from
    // wrapping.
    if (length > size_t(INT_MAX) - SEAL_TAG_SIZE || cap < length + SEAL_TAG_SIZE)
        return KEYED_NO_ROOM;
    // Comes after the size checks, because it may renew the key: a refusal for room after that
    // would renew it again for the same counter on the next try.
    if (int rc = prepareMessage(dir)) return rc;
    const LibCrypto* crypto = libCrypto();
    int n = 0;
    int last = 0;
    // Both ciphers give as many bytes as they take, so the tag goes right behind the ciphertext at
    // out + length.
    if (crypto->cipherUpdate(dir->ctx, out, &n, plain, int(length)) != 1 ||
        crypto->cipherFinal(dir->ctx, out + n, &last) != 1 || size_t(n + last) != length ||
        crypto->cipherControl(dir->ctx, EVP_CTRL_AEAD_GET_TAG, int(SEAL_TAG_SIZE), out + length) !=
            1)
        return endWith(dir, KEYED_CRYPTO_FAILED);
    ++dir->counter;
    *outLength = length + SEAL_TAG_SIZE;
    return KEYED_OK;
}

int openMessage(SealedDirection* dir, const uint8_t* sealed, size_t length, uint8_t* out,
                size_t cap, size_t* outLength) {
    if (dir->ended || !dir->opens) return KEYED_DIRECTION_ENDED;
    // A message too short to hold a tag counts as a failed one and ends the direction, while a too
    // small buffer, tested next, leaves it usable for another try.
    if (length < SEAL_TAG_SIZE || length > size_t(INT_MAX)) return endWith(dir, KEYED_OPEN_FAILED);
    size_t plainLength = length - SEAL_TAG_SIZE;
    if (cap < plainLength) return KEYED_NO_ROOM;
    if (int rc = prepareMessage(dir)) return rc;
    const LibCrypto* crypto = libCrypto();
    uint8_t tag[SEAL_TAG_SIZE];
    // A copy, because the control call takes a pointer to non-const and sealed is const.
    memcpy(tag, sealed + plainLength, SEAL_TAG_SIZE);
    int n = 0;
    int last = 0;
    // The tag has to be set before cipherFinal, which is the step that compares it; cipherUpdate
    // has by then already written plaintext to out.
    bool opened =
        crypto->cipherUpdate(dir->ctx, out, &n, sealed, int(plainLength)) == 1 &&
        crypto->cipherControl(dir->ctx, EVP_CTRL_AEAD_SET_TAG, int(SEAL_TAG_SIZE), tag) == 1 &&
        crypto->cipherFinal(dir->ctx, out + n, &last) == 1 && size_t(n + last) == plainLength;
    if (!opened) {
        // What was deciphered is not authenticated: none of it may be seen.
        sodium_memzero(out, plainLength);
        return endWith(dir, KEYED_OPEN_FAILED);
    }
    // Moves only after a message has opened. If message 5 is lost and 6 arrives, it is tried with
    // nonce 5 and its tag does not match.
    ++dir->counter;
    *outLength = plainLength;
    return KEYED_OK;
}
