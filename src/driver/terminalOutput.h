// The sessions' output on this run's console and log.
#pragma once

#include "report/sessionOutput.h"

// An output that writes through printMessage and shows the progress on the terminal.
SessionOutput terminalOutput();
