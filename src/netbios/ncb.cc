// The return code of an NCB, read and written as the one field shared between threads.
#include "netbios/ncb.h"

#include <atomic>

uint8_t ncbLoadRetcode(const NCB* ncb) {
    // atomic_ref needs a non-const object; the load does not write through it.
    std::atomic_ref<uint8_t> code(const_cast<NCB*>(ncb)->ncb_retcode);
    return code.load(std::memory_order_acquire);
}

void ncbStoreRetcode(NCB* ncb, uint8_t code) {
    std::atomic_ref<uint8_t>(ncb->ncb_retcode).store(code, std::memory_order_release);
}
