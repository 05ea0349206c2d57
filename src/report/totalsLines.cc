// The totals lines.
#include "report/totalsLines.h"

#include "io/transfer.h"

void sayTransferTotals(const SessionOutput& out, const TransferTotals& totals) {
    // The count is padded to eight columns, so the lines' numbers end under each other: 12 files
    // print as six more spaces and then 12.
    say(out, KIND_PLAIN, "\n %8ld file(s) copied. (%ld bytes)", totals.filesCopied,
        totals.bytesCopied);
    if (totals.filesUnchanged > 0)
        say(out, KIND_PLAIN, "\n %8ld file(s) unchanged. (%ld bytes)", totals.filesUnchanged,
            totals.bytesUnchanged);
    if (totals.entriesSkipped > 0)
        say(out, KIND_PLAIN, "\n %8ld skipped. (links, special files, empty directories)",
            totals.entriesSkipped);
}
