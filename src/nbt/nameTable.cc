// The local name table and the answers it gives.
#include "nbt/nameTable.h"

#include <strings.h>

#include <cstring>

#include "netbios/ncb.h"

// Keeps the adapter's own names in fixed slots and decides the answers to other nodes' packets
// about them. A slot is reserved as registering, and the name service later marks it owned or
// free. Name lookups and the duplicate check see registering slots too, while answers and
// refreshes need an owned one. The granted time ttlS, where 0 means no grant, drives the refresh
// times. Nothing here locks, so callers hold the adapter's lock.
int findName(const NameTable& t, const uint8_t name[NB_NAME_SIZE]) {
    for (int i = 0; i < NAME_TABLE_MAX; ++i)
        if (t.state[i] != NAME_FREE && memcmp(t.names[i], name, NB_NAME_SIZE) == 0) return i;
    return -1;
}

bool ownsName(const NameTable& t, const uint8_t name[NB_NAME_SIZE]) {
    int i = findName(t, name);
    return i >= 0 && t.state[i] == NAME_OWNED;
}

uint8_t reserveName(NameTable* t, const uint8_t name[NB_NAME_SIZE], int* slot) {
    if (findName(*t, name) >= 0) return NRC_DUPLICATE_NAME;
    int used = 0;
    int free = -1;
    for (int i = 0; i < NAME_TABLE_MAX; ++i) {
        if (t->state[i] != NAME_FREE)
            ++used;
        else if (free < 0)
            free = i;
    }
    // Two bounds apply: a free slot must exist, and the configured limit may be lower than the
    // array size.
    if (free < 0 || used >= t->limit) return NRC_NAME_TABLE_FULL;
    memcpy(t->names[free], name, NB_NAME_SIZE);
    t->state[free] = NAME_REGISTERING;
    // Releasing a name leaves its old grant in the slot; without this the new name would inherit
    // it.
    t->ttlS[free] = 0;
    *slot = free;
    return NRC_GOOD;
}

int findPaddedName(const NameTable& t, const uint8_t name[NB_NAME_SIZE]) {
    for (int i = 0; i < NAME_TABLE_MAX; ++i)
        if (t.state[i] != NAME_FREE && samePaddedName(t.names[i], name)) return i;
    return -1;
}

void noteGranted(NameTable* t, int slot, uint32_t ttlS, uint64_t nowMs) {
    t->ttlS[slot] = ttlS;
    // Refreshes at half the grant: 600 s gives 300000 ms. Widening first keeps the product from
    // overflowing 32 bits.
    t->refreshAtMs[slot] = nowMs + uint64_t(ttlS) * 1000 / 2;
}

int takeDueRefresh(NameTable* t, uint64_t nowMs, uint16_t transaction) {
    for (int i = 0; i < NAME_TABLE_MAX; ++i) {
        if (t->state[i] != NAME_OWNED || t->ttlS[i] == 0 || nowMs < t->refreshAtMs[i]) continue;
        t->refreshTransaction[i] = transaction;
        // Schedules a retry in case no answer comes: with 600 s, 75 s later. It also makes the
        // slot no longer due, so a caller looping until -1 comes to an end.
        t->refreshAtMs[i] = nowMs + uint64_t(t->ttlS[i]) * 1000 / 8;
        return i;
    }
    return -1;
}

int refreshFor(const NameTable& t, uint16_t transaction) {
    for (int i = 0; i < NAME_TABLE_MAX; ++i)
        if (t.state[i] == NAME_OWNED && t.ttlS[i] != 0 && t.refreshTransaction[i] == transaction)
            return i;
    return -1;
}

bool answerNamePacket(const NameTable& t, const char* scope, uint32_t ownAddress,
                      const NamePacket& in, NamePacket* out) {
    // Never answering a response keeps two nodes from replying to each other endlessly.
    if (in.response || !in.hasQuestion || in.questionType != RR_TYPE_NB) return false;
    if (strcasecmp(in.scope, scope) != 0 || !ownsName(t, in.name)) return false;
    memset(out, 0, sizeof *out);
    out->transactionId = in.transactionId;
    out->response = true;
    out->opcode = in.opcode;
    memcpy(out->name, in.name, NB_NAME_SIZE);
    memcpy(out->scope, in.scope, sizeof out->scope);
    out->hasRecord = true;
    out->recordType = RR_TYPE_NB;
    out->nbFlags = 0;
    out->address = ownAddress;
    out->addressCount = 1;
    if (in.opcode == NAME_OP_QUERY) {
        out->nmFlags = uint8_t(NM_AA | (in.nmFlags & NM_RD));
        out->ttl = NAME_TTL_S;
        return true;
    }
    if (in.opcode == NAME_OP_REGISTRATION && (in.nmFlags & NM_RD) != 0) {
        // A demand (RD clear) overwrites without asking; only a request can be refused.
        out->nmFlags = NM_AA | NM_RD | NM_RA;
        out->rcode = NAME_RCODE_ACT_ERR;
        out->ttl = 0;
        return true;
    }
    // Here out is already partly filled, so only the result tells whether to send it.
    return false;
}
