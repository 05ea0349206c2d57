// A keyed receiver's first exchange with a caller: the probe with the sender's key share is
// answered with the receiver's share and proof, and the sender's proof is the first sealed
// message. A caller without the key gets nothing written.
#pragma once

#include "io/transfer.h"
#include "netbios/ncb.h"
#include "report/sessionOutput.h"

// What answerKeyedCaller leaves to the session: the caller to serve, or nothing more due to it
// (it was refused, or stayed silent): the session is hung up without totals, and the receiver
// listens on.
constexpr int SERVE_CALLER = -2;
constexpr int LISTEN_ON = -3;
// A keyed sender's probe came to a receiver without a key: the sender ends the session.
constexpr int KEY_WANTED = -4;

// Without a key (transfer->keyed null): SERVE_CALLER at once. Otherwise the caller of listen,
// which ownId (this receiver's SKIFLINK_ID) serves,
// must prove the secret that the key file holds for it: SERVE_CALLER when it did, every later
// message sealed and the flow of the reply agreed. A caller without the key is refused, said
// once, and every header it sends is answered 19 ("Network access is denied.") until its end
// message; then LISTEN_ON, or with exitAfterTransfer EXIT_KEY_NOT_PROVEN. After a failed proof the
// next key reply waits (keyed/proofPacing). A session that failed: its status (reported).
int answerKeyedCaller(Transfer* transfer, const char* ownId, const NCB* listen,
                      bool exitAfterTransfer, const SessionOutput& out);

// A receiver without a key after its reply to a keyed sender's probe: nothing can follow, which
// is said once (caller as shown). LISTEN_ON, or with exitAfterTransfer EXIT_KEY_NOT_PROVEN.
int refuseKeyedSender(const char* caller, bool exitAfterTransfer, const SessionOutput& out);

// After the session: its sealing ends, and a session that a message which did not open ended
// says so.
void endKeyedCaller(Transfer* transfer, const SessionOutput& out);