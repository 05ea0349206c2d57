// What a run with /K holds for its sessions: the key file, the receiver's pacing of key replies,
// and the room where a keyed session's messages are sealed and opened. The driver makes it
// once and lends it to the session; the open transfer has none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keyed/keyFile.h"
#include "keyed/keyedChannel.h"
#include "keyed/proofPacing.h"

// The run's end when the peer did not prove the key: a sender sent nothing but its probe, a
// receiver with /X wrote nothing.
constexpr int EXIT_KEY_NOT_PROVEN = 49;

// The largest message a NetBIOS SEND takes in this program's calls: a sealed message is its
// plain message and the tag.
constexpr size_t SEALED_MESSAGE_MAX = 0xFFFF;

// Both directions of a session once the handshake has checked; on a Transfer while it is on.
struct Sealing {
    KeyedChannel channel;
    bool on;
    uint8_t sealed[SEALED_MESSAGE_MAX];  // a message as it travels
};

// As long as a path on the command line may be.
constexpr size_t KEYED_PATH_SIZE = 258;

struct KeyedUse {
    char path[KEYED_PATH_SIZE];  // for the lines that name the file
    KeyFileText file;
    // NETBIOS_SCOPE, which the handshake binds: a relay into another scope gets another key.
    char scope[KEYED_PATH_SIZE];
    ProofPacing pacing;  // the receiver's, across its sessions
    Sealing sealing;
};

// Ends a session's sealing (its channel, whether or not it was on; safe to repeat), and wipes the key file and what the run learnt of it.
void endSealing(Sealing* sealing);
void wipeKeyedUse(KeyedUse* use);
