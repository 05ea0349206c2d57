// The keyed handshake's values in and out of the records.
#include "protocol/keyedHandshake.h"

#include <sodium.h>

#include <cstring>

#include "keyed/keyedStatus.h"
#include "protocol/message.h"

namespace {

// The record header opens with magic (4), version (1), kind (1) and length (2), so the checksum
// starts at byte 8.
constexpr size_t CHECKSUM_AT = 8;  // in the record's header
constexpr size_t CHECKSUM_SIZE = 4;

int channelId(const char* senderId, const char* receiverId, const char* scope, uint8_t* ci,
              size_t* ciLength) {
    return cpaceChannelId(senderId, receiverId, scope, ci, CPACE_CI_MAX, ciLength);
}

}  // namespace

// Both ends must build identical bytes here, since the proofs cover them. The checksum is left out
// because it covers the fields, the proof among them, and so changes once the real proof is filled
// in.
int handshakeAd(const uint8_t* message, size_t length, bool withoutProof, uint8_t* out, size_t cap,
                size_t* used) {
    size_t plain = sizeof(MessageHeader);
    if (length < EXTENSION_OFFSET + EXTENSION_HEADER_SIZE) return KEYED_BAD_PROOF;
    const uint8_t* record = message + EXTENSION_OFFSET;
    size_t fields = size_t(record[6]) << 8 | record[7];
    // The check above keeps this subtraction from wrapping below zero.
    if (length - EXTENSION_OFFSET - EXTENSION_HEADER_SIZE < fields) return KEYED_BAD_PROOF;
    if (withoutProof) {
        if (fields < KEY_PROOF_FIELD_SIZE) return KEYED_BAD_PROOF;
        // Only the copied bytes shrink; the length copied from the record header still counts the
        // proof. With 100 bytes of fields, 33 are copied and the header still says 100.
        fields -= KEY_PROOF_FIELD_SIZE;
    }
    size_t n = plain + CHECKSUM_AT + fields;
    if (n > cap) return KEYED_NO_ROOM;
    memcpy(out, message, plain);
    memcpy(out + plain, record, CHECKSUM_AT);
    memcpy(out + plain + CHECKSUM_AT, record + CHECKSUM_AT + CHECKSUM_SIZE, fields);
    *used = n;
    return KEYED_OK;
}

// The probe is touched only once the CPace start has succeeded, so a failure leaves it without key
// fields. The caller still has to encode and send it, and keep the offer for checkKeyAnswer.
int offerKey(KeyOffer* offer, ByteSpan secret, const char* senderId, const char* receiverId,
             const char* scope, ExtensionRecord* probe) {
    uint8_t ci[CPACE_CI_MAX];
    size_t ciLength = 0;
    if (int rc = channelId(senderId, receiverId, scope, ci, &ciLength)) return rc;
    uint8_t sid[CPACE_SID_SIZE];
    if (int rc = cpaceSessionId(sid)) return rc;
    if (int rc = cpaceStart(&offer->cpace, secret, {ci, ciLength}, sid)) return rc;
    offer->prefers = preferredCipher();
    probe->hasKeyShare = true;
    memcpy(probe->keyShare, offer->cpace.share, KEY_SHARE_SIZE);
    probe->hasSessionId = true;
    memcpy(probe->sessionId, sid, KEY_SESSION_ID_SIZE);
    probe->cipher = offer->prefers;
    return KEYED_OK;
}

int checkKeyAnswer(KeyOffer* offer, ByteSpan adA, const ExtensionRecord& reply, ByteSpan adB,
                   KeyedChannel* channel, uint8_t ta[CPACE_PROOF_SIZE]) {
    if (!reply.hasKeyShare || !reply.hasKeyProof || reply.cipher == 0) {
        // cpaceFinish is not reached on this path, so the offer has to be ended here.
        cpaceAbandon(&offer->cpace);
        return KEYED_BAD_PROOF;
    }
    uint8_t sid[CPACE_SID_SIZE];
    uint8_t ya[CPACE_SHARE_SIZE];
    // Copied before cpaceFinish ends the offer, because both proofs need the session id and the
    // sender's proof needs its own share.
    memcpy(sid, offer->cpace.sid, sizeof sid);
    memcpy(ya, offer->cpace.share, sizeof ya);
    uint8_t isk[CPACE_ISK_SIZE];
    int rc = cpaceFinish(&offer->cpace, CPACE_INITIATOR, reply.keyShare, adA, adB, isk);
    if (rc == KEYED_OK) rc = cpaceCheckProof(isk, sid, reply.keyShare, adB, reply.keyProof);
    if (rc == KEYED_OK) {
        // The sender's preference goes first and the receiver's second, the same order as in
        // answerKey, so both ends choose from the same inputs.
        SealCipher cipher = agreedCipher(offer->prefers, SealCipher(reply.cipher));
        rc = keyedChannelStart(channel, CPACE_INITIATOR, cipher, isk);
    }
    // Written only when the receiver's proof held and the channel started; on failure ta stays as
    // the caller left it.
    if (rc == KEYED_OK) cpaceProof(isk, sid, ya, adA, ta);
    sodium_memzero(isk, sizeof isk);
    return rc;
}

int answerKey(ByteSpan secret, const char* senderId, const char* receiverId, const char* scope,
              const ExtensionRecord& probe, ByteSpan adA, ExtensionRecord* ack, uint8_t* block,
              size_t* end, KeyedChannel* channel, uint8_t expectedTa[CPACE_PROOF_SIZE]) {
    if (!probe.hasKeyShare || !probe.hasSessionId) return KEYED_NOT_STARTED;
    uint8_t ci[CPACE_CI_MAX];
    size_t ciLength = 0;
    if (int rc = channelId(senderId, receiverId, scope, ci, &ciLength)) return rc;
    CpaceState cpace;
    if (int rc = cpaceStart(&cpace, secret, {ci, ciLength}, probe.sessionId)) return rc;
    SealCipher prefers = preferredCipher();
    ack->hasKeyShare = true;
    memcpy(ack->keyShare, cpace.share, KEY_SHARE_SIZE);
    ack->cipher = prefers;
    // The proof covers the reply as it goes, but for itself: written once with room for it.
    ack->hasKeyProof = true;
    // The zeros give the record its final length, so the associated data taken from it already
    // carries the right length field.
    memset(ack->keyProof, 0, KEY_PROOF_SIZE);
    if (writeMessageExtension(block, *ack, end) != EXT_OK) {
        cpaceAbandon(&cpace);
        return KEYED_NO_ROOM;
    }
    uint8_t adB[HANDSHAKE_AD_MAX];
    size_t adBLength = 0;
    int rc = handshakeAd(block, *end, true, adB, sizeof adB, &adBLength);
    if (rc != KEYED_OK) {
        cpaceAbandon(&cpace);
        return rc;
    }
    uint8_t isk[CPACE_ISK_SIZE];
    rc = cpaceFinish(&cpace, CPACE_RESPONDER, probe.keyShare, {adB, adBLength}, adA, isk);
    if (rc == KEYED_OK) {
        cpaceProof(isk, probe.sessionId, ack->keyShare, {adB, adBLength}, ack->keyProof);
        // The same fields at the same lengths, so it fits as before; this puts in the real proof
        // and renews the checksum. adB still holds, as it contains neither.
        writeMessageExtension(block, *ack, end);
        cpaceProof(isk, probe.sessionId, probe.keyShare, adA, expectedTa);
        SealCipher cipher = agreedCipher(SealCipher(probe.cipher), prefers);
        rc = keyedChannelStart(channel, CPACE_RESPONDER, cipher, isk);
    }
    // Reached on failure too, so the session key does not stay on the stack.
    sodium_memzero(isk, sizeof isk);
    return rc;
}

int checkKeyConfirmation(const uint8_t expectedTa[CPACE_PROOF_SIZE], const uint8_t* got,
                         size_t length) {
    // Checked first because the comparison reads a full proof from got. sodium_memcmp takes the
    // same time wherever the bytes differ.
    if (length != CPACE_PROOF_SIZE) return KEYED_BAD_PROOF;
    return sodium_memcmp(expectedTa, got, CPACE_PROOF_SIZE) == 0 ? KEYED_OK : KEYED_BAD_PROOF;
}
