// The pending LISTENs and the matching of SESSION REQUESTs against them.
#include "nbt/listenQueue.h"

#include <cstring>

#include "nbt/sessionPacket.h"

namespace {

// Keeps pending LISTENs in arrival order and picks the one a SESSION REQUEST completes. Matching
// only reports an index: the entry stays queued until removeListen takes it out, and
// completeListen works on a PendingListen without touching the queue. Nothing here locks; the
// adapter's lock guards the queue.
bool isAnyCaller(const uint8_t name[NB_NAME_SIZE]) {
    static const uint8_t ANY[NB_NAME_SIZE] = {'*'};
    return memcmp(name, ANY, NB_NAME_SIZE) == 0;
}

}  // namespace

uint8_t addListen(ListenQueue* q, int limit, NCB* ncb, NcbPost post) {
    if (q->count >= limit || q->count >= LISTEN_MAX) return NRC_NO_RESOURCE;
    PendingListen& l = q->items[q->count++];
    l.ncb = ncb;
    l.post = post;
    memcpy(l.local, ncb->ncb_name, NB_NAME_SIZE);
    memcpy(l.remote, ncb->ncb_callname, NB_NAME_SIZE);
    return NRC_GOOD;
}

void completeListen(const PendingListen& l, uint8_t code) {
    NCB* ncb = l.ncb;
    NcbPost post = l.post;
    ncbStoreRetcode(ncb, code);
    if (post) post(ncb);
}

bool removeListen(ListenQueue* q, const NCB* ncb) {
    for (int i = 0; i < q->count; ++i) {
        if (q->items[i].ncb != ncb) continue;
        // Shifting instead of swapping in the last entry keeps the oldest first, which the scan in
        // matchSessionRequest relies on.
        for (int j = i + 1; j < q->count; ++j) q->items[j - 1] = q->items[j];
        --q->count;
        return true;
    }
    return false;
}

int matchSessionRequest(const NameTable& names, const ListenQueue& q,
                        const uint8_t called[NB_NAME_SIZE], const uint8_t calling[NB_NAME_SIZE],
                        uint8_t* refusal) {
    if (!ownsName(names, called)) {
        *refusal = REFUSE_CALLED_NOT_PRESENT;
        return -1;
    }
    *refusal = REFUSE_NOT_LISTENING_ON_CALLED;
    // The refusal only grows more specific: one LISTEN on the called name for another caller
    // changes it, and later entries never change it back.
    for (int i = 0; i < q.count; ++i) {
        const PendingListen& l = q.items[i];
        if (memcmp(l.local, called, NB_NAME_SIZE) != 0) continue;
        if (isAnyCaller(l.remote) || memcmp(l.remote, calling, NB_NAME_SIZE) == 0) return i;
        *refusal = REFUSE_NOT_LISTENING_FOR_CALLING;
    }
    return -1;
}
