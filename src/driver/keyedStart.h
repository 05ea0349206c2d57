// The key file of /K, read at start: a run that cannot use it does not begin.
#pragma once

#include "cmdline/settings.h"
#include "io/keyedUse.h"
#include "report/sessionOutput.h"

// Null without /K. Otherwise the file is read and checked, and a sender checks that it holds a
// key for its receiver; a file refused says so on an error line, and *exitCode is 2 (null is
// then returned too). The caller ends the use with stopKeyedUse.
KeyedUse* startKeyedUse(const Settings& s, const char* receiverIdentity, const SessionOutput& out,
                        int* exitCode);
void stopKeyedUse(KeyedUse* use);
