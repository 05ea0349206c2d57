// The sessions' output on this run's console and log.
#pragma once

#include "report/sessionOutput.h"

struct Console;

// An output that writes through printMessage and shows the progress on console's terminal;
// console stays in place as long as the output is used.
SessionOutput terminalOutput(Console* console);
