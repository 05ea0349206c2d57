// The keyed handshake as it rides in the extension record: the sender's probe fields and its
// associated data, the receiver's answer (its share, its cipher and its proof, last), and the
// checks that give both ends a KeyedChannel. Pure: the caller sends and receives.
//
//   sender                                          receiver
//   offerKey -> probe: Ya, sid, cipher   ------>    answerKey -> reply: Yb, cipher, Tb
//   checkKeyAnswer(Tb) -> channel, Ta    <------                 channel, expected Ta
//   first sealed message: Ta             ------>    checkKeyConfirmation(Ta)
#pragma once

#include <cstddef>
#include <cstdint>

#include "keyed/byteSpan.h"
#include "keyed/cipherChoice.h"
#include "keyed/cpace.h"
#include "keyed/keyedChannel.h"
#include "protocol/extension.h"

// Room for the associated data of a probe or its reply: a plain header and a small record.
constexpr size_t HANDSHAKE_AD_MAX = 1024;

// The associated data of a probe or reply of length bytes: its plain header (bytes 0 to 374),
// then its record without the 4 checksum bytes; without its proof (the record's last 67
// bytes) when withoutProof. KEYED_NO_ROOM when it does not fit cap, KEYED_BAD_PROOF when the
// message holds no record that long.
int handshakeAd(const uint8_t* message, size_t length, bool withoutProof, uint8_t* out, size_t cap,
                size_t* used);

// The sender's half while its probe is out.
struct KeyOffer {
    CpaceState cpace;
    SealCipher prefers;
};

// Draws the session id and the sender's scalar for this secret and pair of IDs (without their
// suffixes) in scope, and puts the share, the session id and the preferred cipher in probe.
int offerKey(KeyOffer* offer, ByteSpan secret, const char* senderId, const char* receiverId,
             const char* scope, ExtensionRecord* probe);
// The reply's share and proof against the probe's (adA) and the reply's (adB, without its
// proof) associated data. KEYED_OK with the channel started and Ta, the sender's proof, in ta;
// KEYED_BAD_PROOF when the reply holds no proof or another secret's, KEYED_BAD_SHARE for an
// invalid share. The offer is finished whatever the outcome.
int checkKeyAnswer(KeyOffer* offer, ByteSpan adA, const ExtensionRecord& reply, ByteSpan adB,
                   KeyedChannel* channel, uint8_t ta[CPACE_PROOF_SIZE]);

// The receiver's answer to a probe whose associated data is adA: the probe must carry a share
// and a session id (else KEYED_NOT_STARTED: the sender offers no key). ack holds the reply's
// other fields; its share, cipher and proof are added and the whole reply record is written
// into block behind the plain header already there, ending at *end. KEYED_OK with the channel
// started and the proof the sender owes in expectedTa.
int answerKey(ByteSpan secret, const char* senderId, const char* receiverId, const char* scope,
              const ExtensionRecord& probe, ByteSpan adA, ExtensionRecord* ack, uint8_t* block,
              size_t* end, KeyedChannel* channel, uint8_t expectedTa[CPACE_PROOF_SIZE]);

// The sender's first sealed message, opened: KEYED_OK when it is exactly the expected proof.
int checkKeyConfirmation(const uint8_t expectedTa[CPACE_PROOF_SIZE], const uint8_t* got,
                         size_t length);
