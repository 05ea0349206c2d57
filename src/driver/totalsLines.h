// The totals lines for the sessions until they say them through the SessionOutput handed to
// them (report/totalsLines.h).
#pragma once

#include "io/transfer.h"

// sayTransferTotals on the console lent to the sessions.
void printTransferTotals(const TransferTotals& totals);
