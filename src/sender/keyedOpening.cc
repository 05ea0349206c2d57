// The keyed sender's probe and the check of the receiver's proof.
#include "sender/keyedOpening.h"

#include <sodium.h>

#include <cstring>

#include "io/keyedUse.h"
#include "keyed/keyedStatus.h"
#include "netbios/commands.h"
#include "protocol/keyedHandshake.h"
#include "protocol/message.h"
#include "protocol/statusText.h"
#include "sender/prepare.h"

namespace {

// The probe of the open transfer (a header named ".." that every receiver refuses without
// making anything), with the sender's key share, session id and cipher in its record.
int writeKeyedProbe(uint8_t* block, KeyOffer* offer, const Secret& secret, const char* ownId,
                    const char* receiverId, const char* scope, size_t* end) {
    ExtensionRecord probe = placeholder(block, EXT_PROBE);
    if (int rc = offerKey(offer, {secret.bytes, secret.length}, ownId, receiverId, scope, &probe))
        return rc;
    return writeMessageExtension(block, probe, end) == EXT_OK ? KEYED_OK : KEYED_NO_ROOM;
}

// Why a reply proved nothing, for the sender's line: the receiver's refusal of this workstation,
// a reply without a share (a receiver without a key), or a share whose proof does not check.
enum class NoProof { NO_KEY_HERE, NO_KEY_THERE, OTHER_SECRET };

// The reply's proof against both records; the channel keyed when it checks, otherwise why
// not in *why.
int checkReply(Transfer* transfer, KeyOffer* offer, ByteSpan adA, uint16_t length,
               uint8_t ta[CPACE_PROOF_SIZE], NoProof* why) {
    const uint8_t* block = transfer->block;
    ExtensionRecord ack;
    if (readMessageExtension(block, length, &ack) != EXT_OK || ack.kind != EXT_ACKNOWLEDGEMENT ||
        !ack.hasKeyShare) {
        // A keyed receiver that holds no key for this workstation denies it as any header.
        *why = replyCode(block) == ST_NETWORK_ACCESS_DENIED ? NoProof::NO_KEY_HERE
                                                            : NoProof::NO_KEY_THERE;
        cpaceAbandon(&offer->cpace);
        return KEYED_BAD_PROOF;
    }
    *why = NoProof::OTHER_SECRET;
    uint8_t adB[HANDSHAKE_AD_MAX];
    size_t adBLength = 0;
    if (int rc = handshakeAd(block, length, true, adB, sizeof adB, &adBLength)) {
        cpaceAbandon(&offer->cpace);
        return rc;
    }
    int rc = checkKeyAnswer(offer, adA, ack, {adB, adBLength}, &transfer->keyed->sealing.channel,
                            ta);
    if (rc == KEYED_OK)
        transfer->flow = flowWithin(ack.features & SENDER_FEATURES, ack.window, ack.dataSize);
    return rc;
}

int notProven(const Transfer* transfer, NoProof why, const SessionOutput& out) {
    const char* because = why == NoProof::NO_KEY_THERE ? "it runs without a key (/K)"
                          : why == NoProof::NO_KEY_HERE
                              ? "it holds no key for this workstation"
                              : "it holds another secret, or it is not the workstation called";
    say(out, KIND_ERROR, "The receiver did not prove the key: %s; nothing was sent.", because);
    nbHangUp(transfer->adapter, transfer->session);
    return EXIT_KEY_NOT_PROVEN;
}

}  // namespace

int openKeyedSession(Transfer* transfer, const char* ownId, const char* receiverId,
                     const SessionOutput& out) {
    KeyedUse* keyed = transfer->keyed;
    if (!keyed) return 0;
    Secret secret = {};
    int rc = pickSecret(keyed->file.bytes, keyed->file.length, receiverId, strlen(receiverId),
                        &secret);
    KeyOffer offer = {};
    size_t end = 0;
    if (rc == KEYED_OK)
        rc = writeKeyedProbe(transfer->block, &offer, secret, ownId, receiverId, keyed->scope,
                             &end);
    wipeSecret(&secret);
    if (rc != KEYED_OK) {
        cpaceAbandon(&offer.cpace);
        say(out, KIND_ERROR, "%s", statusText(ST_SEVERE_LOCAL_ERROR));
        return ST_SEVERE_LOCAL_ERROR;
    }
    // The reply is written over the probe: its associated data is taken first.
    uint8_t adA[HANDSHAKE_AD_MAX];
    size_t adALength = 0;
    handshakeAd(transfer->block, end, false, adA, sizeof adA, &adALength);
    uint8_t sent = transferSend(transfer, transfer->block, TRANSFER_BLOCK_SIZE);
    if (sent != 0) {
        cpaceAbandon(&offer.cpace);
        sayFailure(out, ST_SEND_FAILED, sent);
        return ST_SEND_FAILED;
    }
    uint16_t length = 0;
    uint8_t got = transferReceive(transfer, transfer->block, TRANSFER_BLOCK_SIZE, &length);
    if (got != 0) {
        cpaceAbandon(&offer.cpace);
        sayFailure(out, ST_RECEIVE_FAILED, got);
        return ST_RECEIVE_FAILED;
    }
    uint8_t ta[CPACE_PROOF_SIZE];
    NoProof why = NoProof::OTHER_SECRET;
    if (checkReply(transfer, &offer, {adA, adALength}, length, ta, &why) != KEYED_OK)
        return notProven(transfer, why, out);
    keyed->sealing.on = true;
    sent = transferSend(transfer, ta, sizeof ta);
    sodium_memzero(ta, sizeof ta);
    if (sent != 0) {
        sayFailure(out, ST_SEND_FAILED, sent);
        return ST_SEND_FAILED;
    }
    return 0;
}
