// The NetBIOS command routines: each fills an NCB, submits it and returns its return code.
#include "netbios/commands.h"

#include <cstring>

#include "netbios/ncbAddress.h"
#include "netbios/submitTarget.h"

namespace {

// Wraps each NetBIOS command in a routine that clears an NCB, fills in the fields the command
// needs, submits it through nbSubmitTarget and returns the code found in the block. Results such
// as a session number or a received length come back in the same block and are copied out
// afterwards. Most blocks live on the routine's stack; a LISTEN uses the caller's, because it
// completes after the routine has returned.
constexpr uint8_t NAMES_REQUESTED = 2;
constexpr uint8_t CALL_TIMEOUT = 40;  // 500 ms units: 20 s on the calling side

// At most 16 characters, the rest of the field zero bytes (never blanks).
void putName(uint8_t field[NCB_NAME_SIZE], const char* name) {
    // The zero padding comes from start, which must have run before: "ABC" copies 3 bytes and
    // leaves 13 zeros. A name of 16 or more characters fills the field with no terminator.
    size_t n = strnlen(name, NCB_NAME_SIZE);
    memcpy(field, name, n);
}

void start(NCB* ncb, uint8_t command, uint8_t adapter) {
    memset(ncb, 0, sizeof *ncb);
    ncb->ncb_command = command;
    ncb->ncb_lana_num = adapter;
}

uint8_t submit(NCB* ncb) {
    nbSubmit(ncb);
    // For a no-wait command this is NRC_PENDING, or already the final code if the service has
    // finished by now.
    return ncbLoadRetcode(ncb);
}

}  // namespace

bool isRealMode() {
    // Linux runs the program in protected mode only; the answer is settled once.
    static const bool realMode = false;
    return realMode;
}

uint16_t nbSubmit(NCB* ncb) {
    return nbSubmitTarget(ncb);
}

uint8_t nbReset(uint8_t adapter, uint8_t sessions, uint8_t commands) {
    NCB ncb;
    start(&ncb, NCB_RESET, adapter);
    // RESET takes its three counts as plain numbers in the first bytes of the name field.
    ncb.ncb_callname[0] = sessions;
    ncb.ncb_callname[1] = commands;
    ncb.ncb_callname[2] = NAMES_REQUESTED;
    return submit(&ncb);
}

uint8_t nbAddName(uint8_t adapter, const char* name) {
    NCB ncb;
    start(&ncb, NCB_ADD_NAME, adapter);
    putName(ncb.ncb_name, name);
    return submit(&ncb);
}

uint8_t nbDeleteName(uint8_t adapter, const char* name) {
    NCB ncb;
    start(&ncb, NCB_DELETE_NAME, adapter);
    putName(ncb.ncb_name, name);
    return submit(&ncb);
}

uint8_t nbCall(uint8_t adapter, const char* localName, const char* remoteName, uint8_t* session) {
    NCB ncb;
    start(&ncb, NCB_CALL, adapter);
    putName(ncb.ncb_name, localName);
    putName(ncb.ncb_callname, remoteName);
    ncb.ncb_rto = CALL_TIMEOUT;
    ncb.ncb_sto = CALL_TIMEOUT;
    // The session number copied out below is meaningful only when this is NRC_GOOD.
    uint8_t rc = submit(&ncb);
    *session = ncb.ncb_lsn;
    return rc;
}

uint8_t nbListenNoWait(uint8_t adapter, const char* localName, const char* remoteName, NCB* ncb,
                       NcbPost post) {
    // The service keeps writing to this block after the return, so it must stay in place until the
    // LISTEN completes or is cancelled. The time-outs stay 0, which leaves the receive limit to
    // the service's configuration.
    start(ncb, NCB_LISTEN | NCB_NO_WAIT, adapter);
    putName(ncb->ncb_name, localName);
    putName(ncb->ncb_callname, remoteName);
    if (post) ncb->ncb_post = ncbAddressOf(reinterpret_cast<void*>(post));
    return submit(ncb);
}

uint8_t nbCancel(uint8_t adapter, NCB* target) {
    NCB ncb;
    start(&ncb, NCB_CANCEL, adapter);
    // The LISTEN to cancel is identified by the address of its block, so target must be the
    // pointer given to nbListenNoWait.
    ncb.ncb_buffer = ncbAddressOf(target);
    return submit(&ncb);
}

namespace {

uint8_t send(uint8_t command, uint8_t adapter, uint8_t session, const void* buffer,
             uint16_t length) {
    NCB ncb;
    start(&ncb, command, adapter);
    ncb.ncb_lsn = session;
    ncb.ncb_buffer = ncbAddressOf(const_cast<void*>(buffer));
    ncb.ncb_length = length;
    return submit(&ncb);
}

}  // namespace

uint8_t nbSend(uint8_t adapter, uint8_t session, const void* buffer, uint16_t length) {
    return send(NCB_SEND, adapter, session, buffer, length);
}

uint8_t nbSendNoWait(uint8_t adapter, uint8_t session, const void* buffer, uint16_t length) {
    // The block inside send is gone once this returns, so it depends on the service completing the
    // command at once.
    return send(NCB_SEND | NCB_NO_WAIT, adapter, session, buffer, length);
}

uint8_t nbReceive(uint8_t adapter, uint8_t session, void* buffer, uint16_t capacity,
                  uint16_t* length) {
    NCB ncb;
    start(&ncb, NCB_RECEIVE, adapter);
    ncb.ncb_lsn = session;
    ncb.ncb_buffer = ncbAddressOf(buffer);
    // The field carries the capacity in and the received length out. A 300-byte message read with
    // a capacity of 200 gives 200 bytes and NRC_INCOMPLETE; the next call gets the other 100.
    ncb.ncb_length = capacity;
    uint8_t rc = submit(&ncb);
    *length = ncb.ncb_length;
    return rc;
}

uint8_t nbHangUp(uint8_t adapter, uint8_t session) {
    NCB ncb;
    start(&ncb, NCB_HANG_UP, adapter);
    ncb.ncb_lsn = session;
    return submit(&ncb);
}
