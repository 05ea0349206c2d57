// The sessions' output on this run's console and log.
#include "driver/terminalOutput.h"

#include "driver/console.h"
#include "driver/progress.h"

namespace {

// Routes what a session reports to the console and progress routines of this run. terminalOutput
// stores the console as the context of a callback table; the session hands that pointer back as
// the first argument of each callback, and consoleOf restores its type before the call is passed
// on. No other state is kept here.
Console* consoleOf(void* context) {
    return static_cast<Console*>(context);
}

void message(void* c, int kind, const char* text) {
    printText(consoleOf(c), kind, text);
}
void verdict(void* c, const char* text) {
    printWhenFileEnds(consoleOf(c), text);
}
bool verdictsWait(void* c) {
    return verdictsWaitForData(consoleOf(c));
}
int room(void* c) {
    return transientRoom(consoleOf(c));
}
void fileBegins(void* c, uint64_t size) {
    beginFileProgress(consoleOf(c), size);
}
void fileMoved(void* c, uint64_t moved) {
    showFileProgress(consoleOf(c), moved);
}
void fileEnds(void* c) {
    endFileProgress(consoleOf(c));
}
void transferBegins(void* c, const TransferTotals* totals) {
    beginTransferProgress(consoleOf(c), totals);
}
void transferExpected(void* c, long files, uint64_t bytes) {
    expectTransfer(consoleOf(c), files, bytes);
}
void transferShown(void* c) {
    showTransferProgress(consoleOf(c));
}
void nextAttempt(void* c, uint32_t inMs, unsigned left) {
    showNextAttempt(consoleOf(c), inMs, left);
}

}  // namespace

// The table is filled by position, so the entries must stand in the order of SessionOutput's
// fields. fileEnds and transferShown have the same signature: swapping them would still compile
// and only send the calls to the wrong routine.
SessionOutput terminalOutput(Console* console) {
    return {console,   message,  verdict,        verdictsWait,     room,          fileBegins,
            fileMoved, fileEnds, transferBegins, transferExpected, transferShown, nextAttempt};
}
