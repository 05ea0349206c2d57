// Keying both directions of one end.
#include "keyed/keyedChannel.h"

#include "keyed/keySchedule.h"
#include "keyed/keyedStatus.h"

int keyedChannelStart(KeyedChannel* channel, CpaceRole role, SealCipher cipher,
                      const uint8_t isk[CPACE_ISK_SIZE], uint64_t rekeyInterval) {
    DirectionKeys keys;
    int rc = deriveDirectionKeys(isk, CPACE_ISK_SIZE, &keys);
    // Nothing to wipe here: deriveDirectionKeys clears keys itself when it fails.
    if (rc != KEYED_OK) return rc;
    bool sender = role == CPACE_INITIATOR;
    // The two ends pick opposite keys, so what one seals with is what the other opens with.
    const uint8_t* sends = sender ? keys.senderToReceiver : keys.receiverToSender;
    const uint8_t* receives = sender ? keys.receiverToSender : keys.senderToReceiver;
    rc = sealedDirectionStart(&channel->outgoing, cipher, false, sends, rekeyInterval);
    if (rc == KEYED_OK) {
        rc = sealedDirectionStart(&channel->incoming, cipher, true, receives, rekeyInterval);
        // The incoming direction cleaned up after its own failure, so only the outgoing one is
        // left to end.
        if (rc != KEYED_OK) sealedDirectionEnd(&channel->outgoing);
    }
    // Reached on success and failure alike; each started direction has its own copy of its key.
    wipeDirectionKeys(&keys);
    return rc;
}

void keyedChannelEnd(KeyedChannel* channel) {
    sealedDirectionEnd(&channel->outgoing);
    sealedDirectionEnd(&channel->incoming);
}
