// The whole life of a sender once its NetBIOS name is registered.
#pragma once

#include <cstdint>

#include "cmdline/settings.h"
#include "io/transfer.h"
#include "report/sessionOutput.h"

// What the sender's session needs of the settings.
struct SenderOptions {
    char senderName[NAME_BUFFER_SIZE];    // the own NetBIOS name, the CALL's local name
    char receiverName[NAME_BUFFER_SIZE];  // the CALL's remote name
    char ownIdentity[NAME_BUFFER_SIZE];   // both for display, without their suffixes
    char receiverIdentity[NAME_BUFFER_SIZE];
    bool listFile;
    int16_t retryMinutes;  // further attempts at the call, one minute apart
    int searchSubdirs;
    int systemFiles;
    int hiddenFiles;
};

// The run's end when the transfer itself went well but not every file asked for arrived: one was
// refused, could not be sent or was not kept, or a specification matched nothing.
constexpr int EXIT_NOT_ALL_ARRIVED = 50;

// Calls the receiver (with /T retries), sends every file the specification or list file
// names, ends the transfer and prints the totals, all through out. spec is the expanded
// specification, or with /F the list file's name; with /F it is also where each entry is read.
// Returns 0 when every file arrived, 50 when the transfer ended but not every file did, 1, 30
// (with the CALL's return code in *callRc), 32 or 33, or 19 after a failed directory search.
int runSender(Transfer* transfer, const SenderOptions& options, char* spec,
              const SessionOutput& out, uint8_t* callRc);
