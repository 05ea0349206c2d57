// The process-wide record of the run: role, option flags, identities, names and paths, as the
// parser found them. The session, its blocks and totals belong to the transfer
// (io/transfer.h).
#pragma once

#include <cstdint>

#include "wire/text.h"

constexpr int IDENTITY_MAX = 8;
constexpr int NAME_BUFFER_SIZE = 20;
constexpr int PATH_BUFFER_SIZE = 258;  // 257 characters and the terminating zero byte

enum Role : uint8_t { ROLE_NONE = 0, SENDER = 1, RECEIVER = 2 };

struct Settings {
    uint8_t role;
    uint8_t adapter;
    uint8_t beepWhenDone;
    uint8_t createSubdirs;
    uint8_t listFile;
    uint8_t hiddenFiles;
    uint8_t replaceFiles;
    uint8_t searchSubdirs;
    int16_t retryMinutes;
    uint8_t exitAfterTransfer;
    uint8_t keepServing;  // /W: a transfer that broke off is reported, and the receiver waits on
    uint8_t systemFiles;
    uint8_t logEnabled = 1;
    uint8_t anySender;
    char senderName[NAME_BUFFER_SIZE];
    uint16_t senderIdLength;
    char receiverName[NAME_BUFFER_SIZE];
    uint16_t receiverIdLength;
    char pathArg[PATH_BUFFER_SIZE];
    // /K: the key file; empty for the open transfer.
    char keyFile[PATH_BUFFER_SIZE];
};

extern Settings settings;

// Puts every field back to its start value (all zero, log enabled); tests run the parser
// many times in one process.
void resetSettings();
