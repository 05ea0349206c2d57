// The totals lines on the console lent to the sessions.
#include "driver/totalsLines.h"

#include "driver/terminalOutput.h"
#include "report/totalsLines.h"

void printTransferTotals(const TransferTotals& totals) {
    sayTransferTotals(terminalOutput(), totals);
}
