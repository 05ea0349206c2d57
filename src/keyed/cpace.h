// The keyed transfer's handshake: CPace on ristretto255 with SHA-512 (suite
// CPACE-RISTR255-SHA512 of the CFRG's draft-irtf-cfrg-cpace), initiator-responder form, with
// explicit key confirmation. The sender is the initiator (A), the receiver the responder (B).
//
//   sender:   cpaceStart -> Ya (in the probe)         receiver: cpaceStart -> Yb
//             cpaceFinish(Yb, ADa, ADb) -> ISK                  cpaceFinish(Ya, ADb, ADa) -> ISK
//             cpaceCheckProof(Tb)                               Tb = cpaceProof (in its reply)
//             Ta = cpaceProof (first sealed message)            cpaceCheckProof(Ta)
//
// docs/keyed-transfer.md gives every byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keyed/byteSpan.h"

constexpr size_t CPACE_SID_SIZE = 16;
constexpr size_t CPACE_SCALAR_SIZE = 32;
constexpr size_t CPACE_SHARE_SIZE = 32;
constexpr size_t CPACE_ISK_SIZE = 64;
constexpr size_t CPACE_PROOF_SIZE = 64;
// Enough for the channel identifier of two IDs and the longest scope.
constexpr size_t CPACE_CI_MAX = 320;

enum CpaceRole { CPACE_INITIATOR, CPACE_RESPONDER };

// One side's half of a handshake, from cpaceStart to cpaceFinish. The scalar is wiped by
// cpaceFinish, whatever its outcome, or by cpaceAbandon.
struct CpaceState {
    uint8_t scalar[CPACE_SCALAR_SIZE];
    uint8_t share[CPACE_SHARE_SIZE];  // Ya or Yb: this side sends it
    uint8_t sid[CPACE_SID_SIZE];
    bool started;
};

// The channel identifier: lv_cat("SKIFLINK keyed 1", sender ID, receiver ID, scope), each of
// the three in upper case (letters a to z), the IDs without the name's suffix. KEYED_NO_ROOM
// when it does not fit in cap.
int cpaceChannelId(const char* senderId, const char* receiverId, const char* scope, uint8_t* out,
                   size_t cap, size_t* used);

// The sender's fresh session id: 16 bytes from libsodium's generator.
int cpaceSessionId(uint8_t sid[CPACE_SID_SIZE]);

// generator_string(DSI, PRS, CI, sid, 128): lv_cat(b"CPaceRistretto255", PRS, zero padding,
// CI, sid). KEYED_NO_ROOM when it does not fit in cap.
int cpaceGeneratorString(ByteSpan prs, ByteSpan ci, ByteSpan sid, uint8_t* out, size_t cap,
                         size_t* used);
// The encoded generator: ristretto255's element derivation of SHA-512(generator string).
int cpaceGenerator(ByteSpan prs, ByteSpan ci, ByteSpan sid, uint8_t generator[CPACE_SHARE_SIZE]);

// Draws a fresh scalar and computes this side's share for the secret prs.
int cpaceStart(CpaceState* state, ByteSpan prs, ByteSpan ci, const uint8_t sid[CPACE_SID_SIZE]);
// The same with a given scalar (little-endian, below the group order); for known answers.
int cpaceStartWithScalar(CpaceState* state, ByteSpan prs, ByteSpan ci,
                         const uint8_t sid[CPACE_SID_SIZE],
                         const uint8_t scalar[CPACE_SCALAR_SIZE]);
void cpaceAbandon(CpaceState* state);

// K = scalar * peerShare, refused (KEYED_BAD_SHARE) when peerShare is no canonical encoding
// of a group element or K is the identity; then the ISK over transcript_ir, with this side's
// and the peer's associated data put in initiator-responder order by role.
int cpaceFinish(CpaceState* state, CpaceRole role, const uint8_t peerShare[CPACE_SHARE_SIZE],
                ByteSpan ownAd, ByteSpan peerAd, uint8_t isk[CPACE_ISK_SIZE]);
// ISK = SHA-512(lv_cat(b"CPaceRistretto255_ISK", sid, K) || lv_cat(Ya, ADa) || lv_cat(Yb, ADb)).
int cpaceIsk(const uint8_t sid[CPACE_SID_SIZE], const uint8_t k[CPACE_SHARE_SIZE],
             const uint8_t ya[CPACE_SHARE_SIZE], ByteSpan adA, const uint8_t yb[CPACE_SHARE_SIZE],
             ByteSpan adB, uint8_t isk[CPACE_ISK_SIZE]);

// Key confirmation as the draft proposes it: mac_key = SHA-512(b"CPaceMac" || sid || ISK),
// proof = HMAC-SHA-512(mac_key, lv_cat(Y, AD)) over the share and associated data that the
// proving side sent. Ta is the sender's (Ya, ADa), Tb the receiver's (Yb, ADb).
void cpaceProof(const uint8_t isk[CPACE_ISK_SIZE], const uint8_t sid[CPACE_SID_SIZE],
                const uint8_t share[CPACE_SHARE_SIZE], ByteSpan ad,
                uint8_t proof[CPACE_PROOF_SIZE]);
// KEYED_OK, or KEYED_BAD_PROOF; compared in constant time.
int cpaceCheckProof(const uint8_t isk[CPACE_ISK_SIZE], const uint8_t sid[CPACE_SID_SIZE],
                    const uint8_t share[CPACE_SHARE_SIZE], ByteSpan ad,
                    const uint8_t proof[CPACE_PROOF_SIZE]);
