// What the receiver does between messages: it stops for a signal, and shows the transfer's
// progress on the terminal.
#pragma once

#include "receiver/dataReception.h"

// At the end of a wait for a caller: true when a stop signal ended it, after the stop line.
bool stoppedWhileWaiting();
// Before each control message of a transfer: its progress so far; when a stop signal came, the
// file being finished gets its name and is reported, the stop line follows, and the result is
// 1, the code of a key. Otherwise 0.
int beforeControlMessage(FinishingFiles* finishing, TransferTotals* totals);
// After a data message with more of the file to come: true when a stop signal came, after
// saying that the file is not kept; the caller discards it.
bool stopInsideFile();
// What stopInsideFile says.
void sayIncompleteFileNotKept();
