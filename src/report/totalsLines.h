// The lines that end a transfer on both sides.
#pragma once

#include "report/sessionOutput.h"

struct TransferTotals;

// "\n %8ld file(s) copied. (%ld bytes)", as always; a line of the same form for the files that
// were there already follows only when there were any, and so does one for the entries that
// were not sent (special files; links and empty directories a receiver cannot take).
void sayTransferTotals(const SessionOutput& out, const TransferTotals& totals);
