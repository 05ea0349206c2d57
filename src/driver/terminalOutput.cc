// The sessions' output on this run's console and log.
#include "driver/terminalOutput.h"

#include "driver/console.h"
#include "driver/progress.h"

namespace {

void message(void*, int kind, const char* text) {
    printMessage(kind, "%s", text);
}
void verdict(void*, const char* text) {
    printWhenFileEnds(text);
}
bool verdictsWait(void*) {
    return verdictsWaitForData();
}
int room(void*) {
    return transientRoom();
}
void fileBegins(void*, uint64_t size) {
    beginFileProgress(size);
}
void fileMoved(void*, uint64_t moved) {
    showFileProgress(moved);
}
void fileEnds(void*) {
    endFileProgress();
}
void transferBegins(void*, const TransferTotals* totals) {
    beginTransferProgress(totals);
}
void transferExpected(void*, long files, uint64_t bytes) {
    expectTransfer(files, bytes);
}
void transferShown(void*) {
    showTransferProgress();
}
void nextAttempt(void*, uint32_t inMs, unsigned left) {
    showNextAttempt(inMs, left);
}

}  // namespace

SessionOutput terminalOutput() {
    return {nullptr,   message,  verdict,        verdictsWait,     room,          fileBegins,
            fileMoved, fileEnds, transferBegins, transferExpected, transferShown, nextAttempt};
}
