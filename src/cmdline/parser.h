// The command-line parser: arguments and SKIFLINK_ID into the settings record.
#pragma once

#include <cstddef>

struct SessionOutput;

// 0 when the command line is accepted, 2 when it is rejected: the error has been said on out,
// and *rejection holds its status (0 when accepted).
int parseCommandLine(int argc, char** argv, const SessionOutput& out, int* rejection);

// True and the value (cut to cap) when the variable is set, an empty value included; *length
// is the full length of the value, however long.
bool getEnvironmentValue(const char* name, char* buffer, size_t cap, size_t* length);
