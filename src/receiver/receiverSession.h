// The whole life of a receiver once its NetBIOS name is registered.
#pragma once

#include "io/transfer.h"
#include "netbios/ncb.h"
#include "receiver/receiverOptions.h"
#include "report/sessionOutput.h"

// Listens for the sender, answers every header and the end message, and listens again unless
// /X is set. The transfer's session is the one of the caller being served. Everything the
// session says goes to out. Returns 0, 1, 2, 31, 32, 33 or 45.
int runReceiver(Transfer* transfer, const ReceiverOptions& options, const SessionOutput& out);

// A caller that stayed silent past the NetBIOS service's limit loses its session, not our run.
constexpr int CALLER_SILENT = -1;
// One transfer with a caller (shown as caller) connected already on the transfer's session or
// link: from its first line to its totals. 0 after the end message, CALLER_SILENT, or the
// status to end with (1 after a stop signal). listen is the LISTEN that connected it, whose
// caller must prove the key when the receiver holds one; null on a link, which is never keyed.
int serveConnected(Transfer* transfer, const ReceiverOptions& options, const SessionOutput& out,
                   const char* caller, const NCB* listen = nullptr);
