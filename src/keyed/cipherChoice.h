// Which AEAD seals a keyed session: AES-256-GCM where both ends have AES instructions,
// ChaCha20-Poly1305 otherwise.
#pragma once

#include <cstdint>

enum SealCipher : uint8_t {
    SEAL_AES_256_GCM = 1,
    SEAL_CHACHA20_POLY1305 = 2,
};

// What this CPU seals fastest: AES-256-GCM with AES and carry-less multiplication in hardware
// (AES-NI and PCLMULQDQ on x86, the AES and PMULL extensions on ARMv8), ChaCha20-Poly1305
// without them, where table-driven AES would be slow and open to timing.
SealCipher preferredCipher();

// Each end states its preference in its clear record (which the handshake authenticates, so
// a relay cannot choose for them); both then take AES-256-GCM only when both prefer it, since
// the end without AES instructions would otherwise be the limit. Anything unknown counts as
// ChaCha20-Poly1305.
SealCipher agreedCipher(SealCipher senderPrefers, SealCipher receiverPrefers);
