// The exchange for one file on the sender's open session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/message.h"
#include "protocol/transfer.h"
#include "sender/plainNames.h"

// The file whose header has gone out and whose verdict is still to come.
struct PendingFile {
    bool active;
    int fd;
    uint64_t fileSize;
    bool firstReadOk;  // its first piece, read into the data block while the verdict travels
    uint32_t firstGot;
    bool aliased;                                           // plain fields other than its names
    char plainShown[SUBDIRECTORY_MAX + FILE_NAME_MAX + 2];  // what they say, "\" between names
};

// What the sender knows of the receiver: nothing before its first reply; then whether it
// acknowledged the extension record, and so reads the real names, size, stamp and mode.
enum ReceiverKind { RECEIVER_UNKNOWN = 0, RECEIVER_PLAIN, RECEIVER_EXTENDED };

// The sender's side of a transfer while files are sent: the next file is looked at while the
// receiver decides on the one before.
struct Sending {
    Transfer* transfer;
    size_t basePathLength;  // of the directory prefix of the specification being sent
    PendingFile pending;
    ReceiverKind receiver;
    PlainNames plainNames;  // kept while a plain receiver may read them
};

// Opens the file and makes its header, finishes the file before it (finishPendingFile), then
// announces this one and sends its header. Returns 0 when the header went out, the verdict and
// the data to come with the next file or finishPendingFile; otherwise the status of the
// failure (already reported).
int sendOneFile(Sending* sending, const char* path);

// Waits for the verdict on the file whose header went out last and, when the file is accepted,
// sends its contents in messages of at most 20000 bytes; nothing when no file is waiting.
// Before anything else is said to the receiver or shown. Returns 0 when the file was refused
// or sent completely, otherwise the status of the failure (already reported).
int finishPendingFile(Sending* sending);

// Sends the control message in the transfer block and receives its reply there: 0, or 32 or 33
// after the failure was reported.
int exchangeControlMessage(Transfer* transfer, uint16_t* length);

// The directory of path below the first basePathLength characters, "/" between names, none
// leading or trailing, "" for a file of the starting directory. False when it does not fit cap
// bytes.
bool relativeDirectory(const char* path, size_t basePathLength, char* out, size_t cap);
