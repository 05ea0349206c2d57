// One transfer on an open session, and what the receiver keeps between its files; every stage
// of the receiver is handed it.
#pragma once

#include "io/transfer.h"
#include "receiver/directoryStamps.h"
#include "receiver/finishing.h"
#include "receiver/ledger.h"
#include "receiver/receiverOptions.h"
#include "receiver/targetPrep.h"
#include "receiver/window.h"
#include "report/sessionOutput.h"

struct Reception {
    Transfer* transfer;
    const ReceiverOptions* options;
    const SessionOutput* out;
    TargetDirectory directory;
    FinishingFiles finishing;
    Ledger ledger;          // over transfer and finishing
    Window window;
    DirectoryStamps stamps;  // of the directories offered as entries, for the end
};

// Whether headers may go ahead of their data: the flow bit, whatever the window (a window of
// one still brings the data at the window's points).
inline bool windowed(const Flow& flow) {
    return compactMessages(flow);
}
