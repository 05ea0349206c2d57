// The totals lines.
#include "driver/totalsLines.h"

#include "driver/console.h"

void printTransferTotals(const TransferTotals& totals) {
    printMessage(KIND_PLAIN, "\n %8ld file(s) copied. (%ld bytes)", totals.filesCopied,
                 totals.bytesCopied);
    if (totals.filesUnchanged > 0)
        printMessage(KIND_PLAIN, "\n %8ld file(s) unchanged. (%ld bytes)", totals.filesUnchanged,
                     totals.bytesUnchanged);
    if (totals.entriesSkipped > 0)
        printMessage(KIND_PLAIN, "\n %8ld skipped. (links, special files, empty directories)",
                     totals.entriesSkipped);
}
