// The pending no-wait LISTENs of one adapter and which of them a SESSION REQUEST completes.
#pragma once

#include <cstdint>

#include "nbt/nameTable.h"
#include "netbios/ncb.h"

constexpr int LISTEN_MAX = 8;

struct PendingListen {
    NCB* ncb;      // owned by the service until it completes or is cancelled
    NcbPost post;  // called once it has, or null
    uint8_t local[NB_NAME_SIZE];
    uint8_t remote[NB_NAME_SIZE];  // "*" and fifteen zero bytes accepts any caller
};

struct ListenQueue {
    PendingListen items[LISTEN_MAX];
    int count;
};

// NRC_NO_RESOURCE when limit LISTENs are pending already.
uint8_t addListen(ListenQueue* q, int limit, NCB* ncb, NcbPost post = nullptr);
// Stores the LISTEN's final return code, then calls its POST routine.
void completeListen(const PendingListen& l, uint8_t code);
// Removes the LISTEN of this NCB; false when it is not pending.
bool removeListen(ListenQueue* q, const NCB* ncb);

// The index of the oldest LISTEN that a SESSION REQUEST from calling to called completes,
// or -1 with the refusal code of the NEGATIVE SESSION RESPONSE.
int matchSessionRequest(const NameTable& names, const ListenQueue& q,
                        const uint8_t called[NB_NAME_SIZE], const uint8_t calling[NB_NAME_SIZE],
                        uint8_t* refusal);
