// The exchange for one file on the sender's open session.
#pragma once

#include <cstddef>

// Opens the file and makes its header, finishes the file before it (finishPendingFile), then
// announces this one and sends its header. Returns 0 when the header went out, the verdict and
// the data to come with the next file or finishPendingFile; otherwise the status of the
// failure (already reported).
int sendOneFile(const char* path);

// Waits for the verdict on the file whose header went out last and, when the file is accepted,
// sends its contents in messages of at most 20000 bytes; nothing when no file is waiting.
// Before anything else is said to the receiver or shown. Returns 0 when the file was refused
// or sent completely, otherwise the status of the failure (already reported).
int finishPendingFile();

// The wire's form of the directory of path below the first basePathLength characters: "\"
// between names, none leading or trailing, "" for a file of the starting directory. False when
// it does not fit cap bytes.
bool wireSubdirectory(const char* path, size_t basePathLength, char* out, size_t cap);
