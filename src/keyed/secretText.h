// Fresh secrets for key files, as "skiflink --keygen" prints them.
#pragma once

#include <cstddef>
#include <cstdint>

// 160 random bits in base32 (RFC 4648's alphabet, upper case), in eight groups of four joined
// by "-": printable, without blanks, and safe to read out or type.
constexpr size_t SECRET_RANDOM_BYTES = 20;
constexpr size_t SECRET_TEXT_LENGTH = 39;
constexpr size_t SECRET_TEXT_SIZE = SECRET_TEXT_LENGTH + 1;

// The text of the given random bytes, zero-terminated.
void formatSecret(const uint8_t random[SECRET_RANDOM_BYTES], char text[SECRET_TEXT_SIZE]);

// A fresh secret from libsodium's generator; KEYED_CRYPTO_FAILED when libsodium cannot start.
// The caller wipes text after use.
int generateSecret(char text[SECRET_TEXT_SIZE]);
