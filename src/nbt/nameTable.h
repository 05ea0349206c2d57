// The local name table of one adapter and the answers it gives to other nodes' packets.
#pragma once

#include <cstdint>

#include "nbt/namePacket.h"

constexpr int NAME_TABLE_MAX = 16;
constexpr uint32_t NAME_TTL_S = 300000;  // B-node names do not expire; a large TTL says so

enum NameState : uint8_t {
    NAME_FREE = 0,
    NAME_REGISTERING = 1,  // not yet ours: neither answered for nor defended
    NAME_OWNED = 2,
};

struct NameTable {
    uint8_t names[NAME_TABLE_MAX][NB_NAME_SIZE];
    uint8_t state[NAME_TABLE_MAX];
    // Names that the name server holds for us: the TTL it granted (0: it holds none), when to
    // refresh it next, and the transaction of the refresh last sent.
    uint32_t ttlS[NAME_TABLE_MAX];
    uint64_t refreshAtMs[NAME_TABLE_MAX];
    uint16_t refreshTransaction[NAME_TABLE_MAX];
    int limit;  // entries the adapter's RESET allowed
};

// The entry holding name, in any state but free, or -1.
int findName(const NameTable& t, const uint8_t name[NB_NAME_SIZE]);
// Whether name is registered and ours.
bool ownsName(const NameTable& t, const uint8_t name[NB_NAME_SIZE]);
// Enters name as being registered: NRC_GOOD with its slot, NRC_DUPLICATE_NAME when the table
// already holds it, NRC_NAME_TABLE_FULL.
uint8_t reserveName(NameTable* t, const uint8_t name[NB_NAME_SIZE], int* slot);

// The entry whose name is name with blank or zero padding (see samePaddedName), or -1.
int findPaddedName(const NameTable& t, const uint8_t name[NB_NAME_SIZE]);

// The name server holds the name in slot for ttlS seconds from nowMs: it is refreshed halfway.
void noteGranted(NameTable* t, int slot, uint32_t ttlS, uint64_t nowMs);
// An owned name whose refresh is due at nowMs, or -1; the refresh is sent with transaction,
// and the name is due again an eighth of its TTL later unless an answer comes before.
int takeDueRefresh(NameTable* t, uint64_t nowMs, uint16_t transaction);
// The entry whose refresh went out with this transaction, or -1.
int refreshFor(const NameTable& t, uint16_t transaction);

// What this node answers to a packet from another node: a POSITIVE NAME QUERY RESPONSE for a
// query of a name it owns, a NEGATIVE NAME REGISTRATION RESPONSE (active error) to a
// registration of one. Returns false when it stays silent.
bool answerNamePacket(const NameTable& t, const char* scope, uint32_t ownAddress,
                      const NamePacket& in, NamePacket* out);
