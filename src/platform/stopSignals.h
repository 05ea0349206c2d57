// SIGTERM, SIGINT and SIGHUP as a request to stop: the run ends at its next point where nothing
// is lost, the way a key ends a receiver's wait.
#pragma once

// From here on the first of these signals is only noted; a second one ends the process at once
// by its default action, with the terminal put back first. A signal that the process was told
// to ignore stays ignored.
void osCatchStopSignals();
// What puts the terminal back before a second signal ends the process; one routine, safe in a
// signal handler.
void osRestoreTerminalAtSecondStop(void (*restore)());
// The signal that asked to stop, or 0.
int osStopSignal();
// "SIGTERM", "SIGINT", "SIGHUP", or "a signal" for any other number.
const char* osSignalName(int signal);
