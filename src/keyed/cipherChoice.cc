// The CPU's preference and the agreement of the two ends.
#include "keyed/cipherChoice.h"

#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

// Chooses a session's cipher in two steps: preferredCipher asks the CPU at run time what it
// supports, and agreedCipher combines the answers of the two ends. ChaCha20-Poly1305 is the
// fallback in both, also on architectures without a test here.
SealCipher preferredCipher() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    bool hardware = __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
#elif defined(__aarch64__)
    unsigned long caps = getauxval(AT_HWCAP);
    // Both are required because GCM encrypts with AES but authenticates with carry-less
    // multiplication.
    bool hardware = (caps & HWCAP_AES) && (caps & HWCAP_PMULL);
#else
    bool hardware = false;
#endif
    return hardware ? SEAL_AES_256_GCM : SEAL_CHACHA20_POLY1305;
}

SealCipher agreedCipher(SealCipher senderPrefers, SealCipher receiverPrefers) {
    // Testing for equality with AES on both sides sends an unknown value, such as 7, to
    // ChaCha20-Poly1305.
    return senderPrefers == SEAL_AES_256_GCM && receiverPrefers == SEAL_AES_256_GCM
               ? SEAL_AES_256_GCM
               : SEAL_CHACHA20_POLY1305;
}
