// The line after a failed start that tells a new user at a terminal which setting to look at.
#pragma once

#include <cstdint>

struct Console;

// For status 35 (RESET), 36 (ADD NAME) and 30 (CALL, when nobody answered: the addresses the
// adapter used) with the NetBIOS return code, and 38 (no SKIFLINK_ID); nothing for other
// statuses.
void printSetupHelp(Console* console, int status, uint8_t rc);
