// What a peer or a relay sends in a keyed session: a share for the handshake, a proof, and
// sealed messages. No such bytes may crash an end, and none made without the key may pass.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "keyed/cpace.h"
#include "keyed/keyedStatus.h"
#include "keyed/sealedDirection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < CPACE_SHARE_SIZE + CPACE_PROOF_SIZE) return 0;
    static const uint8_t SID[CPACE_SID_SIZE] = {1, 2, 3};
    static const uint8_t SECRET[] = "ABCD-EFGH";
    static const uint8_t CI[] = "ci";
    const uint8_t* share = data;
    const uint8_t* proof = data + CPACE_SHARE_SIZE;
    ByteSpan rest{data + CPACE_SHARE_SIZE + CPACE_PROOF_SIZE,
                  size - CPACE_SHARE_SIZE - CPACE_PROOF_SIZE};

    CpaceState state;
    if (cpaceStart(&state, {SECRET, sizeof SECRET - 1}, {CI, 2}, SID) != KEYED_OK) abort();
    uint8_t isk[CPACE_ISK_SIZE];
    int rc = cpaceFinish(&state, CPACE_INITIATOR, share, {data, 8}, rest, isk);
    if (rc == KEYED_OK) {
        // The peer's proof, guessed without its scalar, never checks.
        if (cpaceCheckProof(isk, SID, share, rest, proof) != KEYED_BAD_PROOF) abort();
    } else if (rc != KEYED_BAD_SHARE) {
        abort();
    }

    // The rest as a sealed message of either cipher: it never opens, and ends the direction.
    uint8_t key[DIRECTION_KEY_SIZE] = {};
    static uint8_t out[1 << 16];
    for (SealCipher cipher : {SEAL_AES_256_GCM, SEAL_CHACHA20_POLY1305}) {
        SealedDirection dir;
        if (sealedDirectionStart(&dir, cipher, true, key) != KEYED_OK) abort();
        size_t used = 0;
        rc = openMessage(&dir, rest.bytes, rest.length, out, sizeof out, &used);
        if (rc != KEYED_OPEN_FAILED && rc != KEYED_NO_ROOM) abort();
        sealedDirectionEnd(&dir);
    }
    return 0;
}
