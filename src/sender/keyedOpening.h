// A keyed sender's first exchange: the probe with its key share, and the receiver's proof,
// before anything else leaves the sender.
#pragma once

#include "io/transfer.h"
#include "report/sessionOutput.h"

// Without a key (transfer->keyed null) nothing happens: 0. Otherwise the probe goes out and
// the reply must prove the secret the key file holds for receiverId; then every later message
// is sealed, the first being the sender's own proof, and the flow the reply agreed to holds.
// 0 then; otherwise the run's exit code after its line: EXIT_KEY_NOT_PROVEN (49), or 32 or 33
// when the session failed.
int openKeyedSession(Transfer* transfer, const char* ownId, const char* receiverId,
                     const SessionOutput& out);
