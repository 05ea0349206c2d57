// The in-process peer: every command completes at once, from the peer's script.
#include "support/fakePeer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "netbios/ncbAddress.h"
#include "netbios/submitTarget.h"

namespace {

// Answers the NetBIOS commands of this process from a FakePeer's script, by putting playPeer in
// place of the submit target. The installed peer, the former target and the listener thread are
// shared by the whole process, so only one FakePeerInstalled may exist at a time, and its peer
// must outlive it. Commands finish before playPeer returns, except LISTEN, which the listener
// thread completes a little later.
FakePeer* current = nullptr;
SubmitTarget saved = nullptr;
std::thread listener;  // completes the pending LISTEN

constexpr uint8_t SESSION = 1;

uint8_t complete(NCB* ncb, uint8_t rc) {
    ncbStoreRetcode(ncb, rc);
    return rc;
}

uint8_t playPeer(NCB* ncb) {
    FakePeer* peer = current;
    // The high bit of an NCB command only asks for no-wait, so masking it lets both forms reach
    // the same case.
    switch (ncb->ncb_command & 0x7F) {
        case NCB_CALL:
            ncb->ncb_lsn = SESSION;
            return complete(ncb, 0);
        case NCB_LISTEN: {
            // Pending when handed over, as a no-wait LISTEN is; the caller comes a moment later.
            ncbStoreRetcode(ncb, NRC_PENDING);
            // Assigning to a thread that is still joinable would terminate the process, so the
            // previous LISTEN is finished first.
            if (listener.joinable()) listener.join();
            listener = std::thread([ncb, peer] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                memset(ncb->ncb_callname, 0, sizeof ncb->ncb_callname);
                memcpy(ncb->ncb_callname, peer->callerName.data(),
                       std::min(peer->callerName.size(), sizeof ncb->ncb_callname));
                ncb->ncb_lsn = SESSION;
                // The return code is stored last: a caller that polls it may read the name and
                // session number as soon as it is no longer NRC_PENDING.
                ncbStoreRetcode(ncb, 0);
            });
            return NRC_PENDING;
        }
        case NCB_HANG_UP:
            peer->hungUp = true;
            return complete(ncb, 0);
        case NCB_SEND: {
            if (peer->hungUp) return complete(ncb, NRC_SESSION_NUMBER);
            const char* bytes = static_cast<const char*>(ncbAddressTarget(ncb->ncb_buffer));
            peer->sent.emplace_back(bytes, ncb->ncb_length);
            // This runs before the SEND completes, so a reply queued here is ready for the next
            // RECEIVE.
            if (peer->onSend) peer->onSend(peer, peer->sent.back());
            return complete(ncb, 0);
        }
        case NCB_RECEIVE: {
            if (peer->hungUp) return complete(ncb, NRC_SESSION_NUMBER);
            // Failing RECEIVEs are counted too, and they leave the queue as it is. The hook runs
            // before the queue is looked at, so it can still supply the message for this very
            // RECEIVE.
            int number = peer->receives++;
            if (peer->beforeReceive) peer->beforeReceive(peer, number);
            if (peer->failReceive.count(number)) {
                ncb->ncb_length = 0;
                return complete(ncb, peer->failReceive[number]);
            }
            if (peer->toReceive.empty()) {
                ncb->ncb_length = 0;
                return complete(ncb, peer->whenNothingQueued);
            }
            std::string m = peer->toReceive.front();
            peer->toReceive.pop_front();
            // A message longer than the caller's buffer is cut to fit; the rest is gone, because
            // the message has already left the queue.
            size_t n = std::min<size_t>(m.size(), ncb->ncb_length);
            memcpy(ncbAddressTarget(ncb->ncb_buffer), m.data(), n);
            ncb->ncb_length = uint16_t(n);
            return complete(ncb, 0);
        }
        default:  // reset, names, cancel
            return complete(ncb, 0);
    }
}

}  // namespace

FakePeerInstalled::FakePeerInstalled(FakePeer* peer) {
    current = peer;
    saved = nbSubmitTarget;
    nbSubmitTarget = playPeer;
}

FakePeerInstalled::~FakePeerInstalled() {
    // A pending LISTEN is waited for here, as its thread still writes to the caller's NCB and
    // reads the peer.
    if (listener.joinable()) listener.join();
    nbSubmitTarget = saved;
    current = nullptr;
}
