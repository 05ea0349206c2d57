// Name service datagrams as anyone on the network may send them: decode, re-encode what
// decoded, and decode that again to the same packet.
#include <cstdlib>
#include <cstring>

#include "nbt/namePacket.h"

namespace {

bool samePacket(const NamePacket& a, const NamePacket& b) {
    bool same = a.transactionId == b.transactionId && a.response == b.response &&
                a.opcode == b.opcode && a.nmFlags == b.nmFlags && a.rcode == b.rcode &&
                memcmp(a.name, b.name, NB_NAME_SIZE) == 0 && strcmp(a.scope, b.scope) == 0 &&
                a.hasQuestion == b.hasQuestion && a.questionType == b.questionType &&
                a.hasRecord == b.hasRecord;
    if (!same || !a.hasRecord) return same;
    // The encoder writes one NB entry, or none for other record types.
    return a.recordType == b.recordType && a.ttl == b.ttl && a.nbFlags == b.nbFlags &&
           a.address == b.address;
}

// A name read on its own, from an offset the input chooses, so that pointers can point back.
void checkName(const uint8_t* data, size_t size) {
    if (size == 0) return;
    WireReader r = {data, size, data[0] % size};
    size_t start = r.pos;
    uint8_t name[NB_NAME_SIZE];
    char scope[NB_SCOPE_SIZE];
    if (readNbName(&r, true, name, scope) != WIRE_OK) {
        if (r.pos != start) abort();  // a failed read leaves the cursor alone
        return;
    }
    if (r.pos <= start || r.pos > size || strlen(scope) > size_t(NB_SCOPE_TEXT_MAX)) abort();
    uint8_t out[NB_ENCODED_NAME_MAX];
    WireWriter w = {out, sizeof out, 0};
    if (putNbName(&w, name, scope) != WIRE_OK) abort();
    WireReader back = {out, w.pos, 0};
    uint8_t name2[NB_NAME_SIZE];
    char scope2[NB_SCOPE_SIZE];
    if (readNbName(&back, false, name2, scope2) != WIRE_OK || back.pos != w.pos) abort();
    if (memcmp(name, name2, NB_NAME_SIZE) != 0 || strcmp(scope, scope2) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkName(data, size);
    NamePacket p;
    if (decodeNamePacket(data, size, &p) != WIRE_OK) return 0;
    uint8_t out[NAME_PACKET_MAX];
    size_t used = 0;
    if (encodeNamePacket(p, out, sizeof out, &used) != WIRE_OK) abort();
    NamePacket again;
    if (decodeNamePacket(out, used, &again) != WIRE_OK || !samePacket(p, again)) abort();
    return 0;
}
