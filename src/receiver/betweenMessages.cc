// The receiver's points of rest: between two messages nothing that arrived whole is lost.
#include "receiver/betweenMessages.h"

#include "driver/console.h"
#include "driver/progress.h"
#include "platform/stopSignals.h"
#include "receiver/dataReception.h"

namespace {

// Polls the stop signal at the receiver's waiting points and, once one has come, prints what the
// user must know and tells the caller to end.
void printStopLine() {
    printMessage(KIND_PLAIN, "\nStopped by %s.", osSignalName(osStopSignal()));
}

}  // namespace

bool stoppedWhileWaiting() {
    if (osStopSignal() == 0) return false;
    printStopLine();
    return true;
}

int beforeControlMessage(FinishingFiles* finishing, TransferTotals* totals) {
    if (osStopSignal() == 0) {
        showTransferProgress();
        return 0;
    }
    // Comes before the stop line so that the finished file's report is not printed after it.
    reportFinishedFile(finishing, totals);
    printStopLine();
    return 1;
}

bool stopInsideFile() {
    if (osStopSignal() == 0) return false;
    // The progress display is ended before the warning is printed.
    endFileProgress();
    sayIncompleteFileNotKept();
    return true;
}

void sayIncompleteFileNotKept() {
    printMessage(KIND_WARNING, "Incomplete file not kept.");
}
