// What the receiver's session needs of the settings.
#pragma once

#include "cmdline/settings.h"
#include "receiver/targetPrep.h"

struct ReceiverOptions {
    char receiverName[NAME_BUFFER_SIZE];  // the own NetBIOS name, the LISTEN's local name
    char senderName[NAME_BUFFER_SIZE];    // the one sender accepted, or "*" for any
    char ownIdentity[NAME_BUFFER_SIZE];   // for display, without its suffix
    bool hiddenFiles;
    bool systemFiles;
    bool exitAfterTransfer;
    // A transfer that broke off (a sender gone, a message not of the protocol) is reported and
    // the receiver waits for the next sender, instead of ending the run; not with /X.
    bool keepServing;
    TargetOptions target;
};
