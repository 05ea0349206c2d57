// One transfer on an open session, and what the receiver keeps between its files; every stage
// of the receiver is handed it.
#pragma once

#include "io/transfer.h"
#include "protocol/creditFlow.h"
#include "receiver/directoryStamps.h"
#include "receiver/finishing.h"
#include "receiver/ledger.h"
#include "receiver/makingAhead.h"
#include "receiver/receiverOptions.h"
#include "receiver/targetPrep.h"
#include "receiver/window.h"
#include "report/sessionOutput.h"

// What the receiver has granted and taken since the reply that agreed to the credit flow.
struct CreditState {
    ReceiverCredit credit;
    uint32_t settledHere;   // refused files and entries, which have no outcome
    uint32_t outcomesBase;  // outcomes sent before the agreeing reply
};

struct Reception {
    Transfer* transfer;
    const ReceiverOptions* options;
    const SessionOutput* out;
    TargetDirectory directory;
    FinishingFiles finishing;
    Ledger ledger;          // over transfer and finishing
    Window window;
    DirectoryStamps stamps;  // of the directories offered as entries, for the end
    CreditState credit;      // with the credit flow
    MakingAhead ahead = {};  // small files behind a large one, made while they wait
    // A sealed session whose file data broke: its RECEIVE's code, said already. Nothing more
    // is received on it (a late message would open, out of step).
    uint8_t dataBroke = 0;
};

// Whether headers may go ahead of their data: the flow bit, whatever the window (a window of
// one still brings the data at the window's points).
inline bool windowed(const Flow& flow) {
    return compactMessages(flow);
}
