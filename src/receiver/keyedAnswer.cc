// The keyed receiver's answer to its caller's probe, and its refusal of callers without the key.
#include "receiver/keyedAnswer.h"

#include <sodium.h>

#include <cstring>

#include "io/keyedUse.h"
#include "keyed/keyedStatus.h"
#include "platform/terminal.h"
#include "protocol/keyedHandshake.h"
#include "protocol/message.h"
#include "protocol/statusText.h"
#include "report/sealLine.h"
#include "report/shownName.h"
#include "wire/text.h"

namespace {

constexpr char SENDER_SUFFIX[] = "_SKIFMT";

// The caller's SKIFLINK_ID: its NetBIOS name without the sender suffix. The key file is
// looked up by it, and the handshake binds it.
void callerId(const NCB* listen, char* id, size_t cap) {
    char name[NCB_NAME_SIZE + 1] = {};
    memcpy(name, listen->ncb_callname, NCB_NAME_SIZE);
    size_t length = strlen(name);
    while (length > 0 && name[length - 1] == ' ') --length;
    size_t suffix = sizeof SENDER_SUFFIX - 1;
    if (length >= suffix && memcmp(name + length - suffix, SENDER_SUFFIX, suffix) == 0)
        length -= suffix;
    name[length] = '\0';
    copyText(id, cap, name);
}

// The probe of a keyed sender: a header named ".." whose record carries a share.
bool isKeyedProbe(const uint8_t* block, uint16_t length, ExtensionRecord* record) {
    FileHeader h;
    if (decodeFileHeader(block, &h) != DECODE_OK || h.code != FILE_HEADER) return false;
    if (strcmp(h.fileName, "..") != 0 || h.subdirectory[0] != '\0') return false;
    return readMessageExtension(block, length, record) == EXT_OK && record->kind == EXT_PROBE &&
           record->hasKeyShare && record->hasSessionId;
}

// Every header of a caller without the key is refused as a plain receiver refuses one that it
// may not take, until its end message: nothing is written, and the caller learns nothing but
// that. The first message is in the block already. 0 after the end message, else a failure.
int refuseTransfer(Transfer* transfer, uint16_t length) {
    for (;;) {
        FileHeader h;
        if (decodeFileHeader(transfer->block, &h) != DECODE_OK) return ST_COMMUNICATION_FAILED;
        bool end = h.code == END_OF_TRANSFER;
        writeControlMessage(transfer->block, end ? ST_SUCCESS : ST_NETWORK_ACCESS_DENIED);
        uint8_t rc = transferSend(transfer, transfer->block, TRANSFER_BLOCK_SIZE);
        if (rc != 0) return ST_SEND_FAILED;
        if (end) return 0;
        rc = transferReceive(transfer, transfer->block, TRANSFER_BLOCK_SIZE, &length);
        if (rc != 0) return ST_RECEIVE_FAILED;
    }
}

// The reply to a keyed probe, refused as every probe is, with the receiver's share and proof.
// 0 when it went out with the sealing on and the sender's proof due in expectedTa.
int answerProbe(Transfer* transfer, const Secret& secret, const char* caller, const char* self,
                const ExtensionRecord& probe, uint16_t length,
                uint8_t expectedTa[CPACE_PROOF_SIZE]) {
    KeyedUse* keyed = transfer->keyed;
    uint8_t adA[HANDSHAKE_AD_MAX];
    size_t adALength = 0;
    if (int rc = handshakeAd(transfer->block, length, false, adA, sizeof adA, &adALength))
        return rc;
    Flow flow = flowWithin(probe.features, probe.window, probe.dataSize);
    ExtensionRecord ack = {};
    ack.kind = EXT_ACKNOWLEDGEMENT;
    ack.features = flow.features;
    ack.window = flow.window;
    ack.dataSize = flow.dataSize;
    writeControlMessage(transfer->block, ST_RECEIVER_OPEN_FAILED);
    size_t end = 0;
    int rc = answerKey({secret.bytes, secret.length}, caller, self, keyed->scope, probe,
                       {adA, adALength}, &ack, transfer->block, &end, &keyed->sealing.channel,
                       expectedTa);
    if (rc != KEYED_OK) return rc;
    bool compact = compactMessages(flow);
    uint8_t sent =
        transferSend(transfer, transfer->block, compact ? uint16_t(end) : TRANSFER_BLOCK_SIZE);
    keyed->sealing.on = true;
    transfer->flow = flow;
    return sent == 0 ? KEYED_OK : KEYED_NOT_STARTED;
}

// The sender's proof, its first sealed message: anything else, or nothing, proves nothing.
int checkSenderProof(Transfer* transfer, const uint8_t expectedTa[CPACE_PROOF_SIZE]) {
    uint8_t proof[CPACE_PROOF_SIZE + 1];
    uint16_t length = 0;
    uint8_t rc = transferReceive(transfer, proof, sizeof proof, &length);
    int checked = rc == 0 ? checkKeyConfirmation(expectedTa, proof, length) : KEYED_BAD_PROOF;
    sodium_memzero(proof, sizeof proof);
    return checked;
}

int refused(Transfer* transfer, const char* caller, const char* why, bool exitAfterTransfer,
            const SessionOutput& out) {
    say(out, KIND_ERROR, "Sender %s %s; refused.", caller, why);
    endSealing(&transfer->keyed->sealing);
    return exitAfterTransfer ? EXIT_KEY_NOT_PROVEN : LISTEN_ON;
}

}  // namespace

int answerKeyedCaller(Transfer* transfer, const char* ownId, const NCB* listen,
                      bool exitAfterTransfer, const SessionOutput& out) {
    KeyedUse* keyed = transfer->keyed;
    if (!keyed) return SERVE_CALLER;
    char caller[NCB_NAME_SIZE + 1];
    callerId(listen, caller, sizeof caller);
    char shown[2 * sizeof caller];
    shownName(caller, shown, sizeof shown);
    uint16_t length = 0;
    uint8_t rc = transferReceive(transfer, transfer->block, TRANSFER_BLOCK_SIZE, &length);
    if (rc != 0) {
        // A caller that stayed silent loses its session, not the receiver's run.
        sayFailure(out, ST_RECEIVE_FAILED, rc);
        return rc == NRC_TIMED_OUT && !exitAfterTransfer ? LISTEN_ON : ST_RECEIVE_FAILED;
    }
    ExtensionRecord probe;
    bool keyedProbe = isKeyedProbe(transfer->block, length, &probe);
    Secret secret = {};
    int picked = pickSecret(keyed->file.bytes, keyed->file.length, caller, strlen(caller), &secret);
    if (!keyedProbe || picked != KEYED_OK) {
        wipeSecret(&secret);
        int result = refused(transfer, shown,
                             picked != KEYED_OK ? "has no key in the key file"
                                                : "did not prove the key",
                             exitAfterTransfer, out);
        // A keyed sender ends the session itself on seeing no proof; any other is answered to
        // its end. Either way nothing was written: a caller gone meanwhile breaks nothing.
        refuseTransfer(transfer, length);
        return result;
    }
    // An active guesser gets one guess a session, and few sessions a minute.
    uint64_t waitMs = keyReplyWaitMs(keyed->pacing, osMonotonicMs());
    if (waitMs > 0) osSleep(uint32_t(waitMs));
    uint8_t expectedTa[CPACE_PROOF_SIZE];
    int answered = answerProbe(transfer, secret, shown, ownId, probe, length, expectedTa);
    wipeSecret(&secret);
    int proved = answered == KEYED_OK ? checkSenderProof(transfer, expectedTa) : answered;
    sodium_memzero(expectedTa, sizeof expectedTa);
    if (proved != KEYED_OK) {
        noteProofFailed(&keyed->pacing, osMonotonicMs());
        return refused(transfer, shown, "did not prove the key", exitAfterTransfer, out);
    }
    noteProofChecked(&keyed->pacing);
    return SERVE_CALLER;
}

int refuseKeyedSender(const char* caller, bool exitAfterTransfer, const SessionOutput& out) {
    say(out, KIND_ERROR, "Sender %s sends only with a key, and this receiver has none (/K).",
        caller);
    return exitAfterTransfer ? EXIT_KEY_NOT_PROVEN : LISTEN_ON;
}

void endKeyedCaller(Transfer* transfer, const SessionOutput& out) {
    if (!transfer->keyed) return;
    sayIfSealBroken(transfer, out);
    endSealing(&transfer->keyed->sealing);
}
