// Both directions of a keyed session at one end, keyed from the handshake's ISK: the sender
// seals with the sender-to-receiver key and opens with the other, the receiver the other way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keyed/cipherChoice.h"
#include "keyed/cpace.h"
#include "keyed/sealedDirection.h"

struct KeyedChannel {
    SealedDirection outgoing;  // what this end sends
    SealedDirection incoming;  // what it receives
};

// role is this end's: CPACE_INITIATOR for the sender. The direction keys live only inside the
// two directions. KEYED_CRYPTO_FAILED when libcrypto refuses (nothing is then left to end).
int keyedChannelStart(KeyedChannel* channel, CpaceRole role, SealCipher cipher,
                      const uint8_t isk[CPACE_ISK_SIZE], uint64_t rekeyInterval = REKEY_INTERVAL);
void keyedChannelEnd(KeyedChannel* channel);
