// The entry routine of the program and its one shutdown routine.
#pragma once

#include <cstdint>

#include "io/transfer.h"

struct Console;

constexpr unsigned SHUTDOWN_PAUSE_MS = 2000;
constexpr unsigned DONE_BEEP_HZ = 700;
constexpr unsigned DONE_BEEP_MS = 80;

// Runs the whole program; ends the process itself.
[[noreturn]] void runProgram(int argc, char** argv);

// Clears logEnabled when an argument is exactly "/L" or "\L" in either case.
void findLogSwitch(int argc, char** argv);
void printTimeStamp(Console* console);

// Hangs up the transfer's session, deletes the own name, releases the blocks, prints "Done.",
// pauses, closes the log, beeps with /B and ends the process with the low 8 bits of code.
[[noreturn]] void finishAndExit(Console* console, Transfer* transfer, int code);

// The workstation's own NetBIOS name: senderName for a sender, receiverName otherwise.
const char* ownNetbiosName();
