// A small ring of handle-to-pointer entries for the 32-bit ncb_buffer field.
#include "netbios/ncbAddress.h"

#include <mutex>

namespace {

// A handle is needed only until its command returns, and the program has one command
// outstanding at a time besides its LISTEN (which carries no buffer); the ring is far longer.
constexpr uint32_t SLOTS = 64;

struct AddressRing {
    std::mutex lock;
    uint32_t lastHandle = 0;
    uint32_t handles[SLOTS] = {};
    void* targets[SLOTS] = {};
};

AddressRing ring;

}  // namespace

uint32_t ncbAddressOf(void* p) {
    if (p == nullptr) return 0;
    std::lock_guard<std::mutex> g(ring.lock);
    if (++ring.lastHandle == 0) ring.lastHandle = 1;  // 0 stays the null address
    uint32_t slot = ring.lastHandle % SLOTS;
    ring.handles[slot] = ring.lastHandle;
    ring.targets[slot] = p;
    return ring.lastHandle;
}

void* ncbAddressTarget(uint32_t handle) {
    if (handle == 0) return nullptr;
    std::lock_guard<std::mutex> g(ring.lock);
    uint32_t slot = handle % SLOTS;
    return ring.handles[slot] == handle ? ring.targets[slot] : nullptr;
}
