// Fresh secrets as text.
#include "keyed/secretText.h"

#include <sodium.h>

#include "keyed/keyedStatus.h"

namespace {

// Encodes 20 random bytes as base32 text, highest bits first, and wipes the raw bytes once the
// text is made.
const char BASE32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

}  // namespace

void formatSecret(const uint8_t random[SECRET_RANDOM_BYTES], char text[SECRET_TEXT_SIZE]) {
    size_t out = 0;
    unsigned bits = 0;
    unsigned pending = 0;
    size_t digits = 0;
    for (size_t i = 0; i < SECRET_RANDOM_BYTES; ++i) {
        // At most 4 bits wait from earlier bytes, so 12 bits hold them and the new 8.
        pending = (pending << 8 | random[i]) & 0xFFF;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            // Written before digits 5, 9 and so on, so 32 digits get 7 dashes and none trails.
            if (digits > 0 && digits % 4 == 0) text[out++] = '-';
            text[out++] = BASE32[(pending >> bits) & 31];
            ++digits;
        }
    }
    text[out] = '\0';
}

int generateSecret(char text[SECRET_TEXT_SIZE]) {
    if (sodium_init() < 0) return KEYED_CRYPTO_FAILED;
    uint8_t random[SECRET_RANDOM_BYTES];
    randombytes_buf(random, sizeof random);
    formatSecret(random, text);
    sodium_memzero(random, sizeof random);
    return KEYED_OK;
}
