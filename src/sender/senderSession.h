// The whole life of a sender once its NetBIOS name is registered.
#pragma once

#include <cstdint>

// Calls the receiver (with /T retries), sends every file the specification or list file
// names, ends the transfer and prints the totals. Returns 0, 1, 30, 32 or 33.
int runSender(char* spec);

// The traversal's fatal callback: "Network access is denied.", then the end of the run (19).
[[noreturn]] void fatalFindError(uint16_t code);
