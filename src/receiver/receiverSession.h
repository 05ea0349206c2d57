// The whole life of a receiver once its NetBIOS name is registered.
#pragma once

#include "cmdline/settings.h"
#include "io/transfer.h"
#include "receiver/targetPrep.h"
#include "report/sessionOutput.h"

// What the receiver's session needs of the settings.
struct ReceiverOptions {
    char receiverName[NAME_BUFFER_SIZE];  // the own NetBIOS name, the LISTEN's local name
    char senderName[NAME_BUFFER_SIZE];    // the one sender accepted, or "*" for any
    char ownIdentity[NAME_BUFFER_SIZE];   // for display, without its suffix
    bool hiddenFiles;
    bool systemFiles;
    bool exitAfterTransfer;
    // A transfer that broke off (a sender gone, a message not of the protocol) is reported and
    // the receiver waits for the next sender, instead of ending the run; not with /X.
    bool keepServing;
    TargetOptions target;
};

// Listens for the sender, answers every header and the end message, and listens again unless
// /X is set. The transfer's session is the one of the caller being served. Everything the
// session says goes to out. Returns 0, 1, 2, 31, 32, 33 or 45.
int runReceiver(Transfer* transfer, const ReceiverOptions& options, const SessionOutput& out);

// A caller that stayed silent past the NetBIOS service's limit loses its session, not our run.
constexpr int CALLER_SILENT = -1;
// One transfer with a caller (shown as caller) connected already on the transfer's session or
// link: from its first line to its totals. 0 after the end message, CALLER_SILENT, or the
// status to end with (1 after a stop signal).
int serveConnected(Transfer* transfer, const ReceiverOptions& options, const SessionOutput& out,
                   const char* caller);
