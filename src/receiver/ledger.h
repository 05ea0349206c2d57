// The receiver's ledger: the files' lines on the console, the transfer's totals and the done
// outcomes for the sender, all in the order of the headers. Files finish out of order on the
// workers; the ledger says what came of them in turn (settleFinished, before a verdict, since a
// file being finished may hold the name), and sendAnswer is the one way an answer goes to the
// sender, the outcomes held ahead of it.
#pragma once

#include <cstdint>

#include "io/transfer.h"
#include "receiver/finishing.h"
#include "receiver/targetPrep.h"
#include "report/sessionOutput.h"

struct Ledger {
    Transfer* transfer;  // its totals, and the outcomes held for the next done message
    const SessionOutput* out;
    FinishingFiles* finishing;
    TargetProblem lastSaid;  // said once per cause, not once per file
};

// How much of the ring beforeAnswer settles: every file (all), or those done already, the
// oldest first, up to one not done (inTurn).
enum class Settle : uint8_t { all, inTurn };

// Settles the files being finished (see Settle): for each, a line still to be shown first, then
// 16 for a stamp or attributes not set, 48 when it could not get its name, else counted in the
// totals; then its outcome is held for the next done message when one is due. Before anything
// else is shown, and before anything else is said to the sender.
void settleFinished(Ledger* ledger, Settle how);
// What came of a file, held until the next answer; a full hold is sent at once.
void queueDone(Transfer* transfer, uint8_t outcome);
// The outcomes held, in one done message through the transfer's data block (the transfer block
// may still hold the message that is to be answered).
void sendUnsentDones(Transfer* transfer);
// The oldest file on the ring settled, once its worker is done; there must be one.
void settleOldest(Ledger* ledger);
// Sends an answer to the sender (a reply, a match message, the end reply) of length bytes, the
// outcomes held first; the NetBIOS return code of the answer. withNext as transferSend has it.
uint8_t sendAnswer(Transfer* transfer, const uint8_t* bytes, uint16_t length,
                   bool withNext = false);

// The file's line and the verdict after it, in one message where they fit in one. A plain
// header's subdirectory is shown as the wire has it, "\\" between names; an extended one's as
// Linux holds it, "/" between names, since a "\\" may be part of a name there. An acceptance
// shown before the file's data (whenDataHasMoved) is written once it has moved.
void showReceived(const SessionOutput& out, const Offer& offer, const char* verdict,
                  bool whenDataHasMoved = false);
// Where and why the system refused a file, after its line: once for a cause, not for every
// file it refuses.
void sayProblem(Ledger* ledger, const TargetProblem& problem);
// The line of a file whose data a stop cut short.
void sayIncompleteFileNotKept(const SessionOutput& out);
