// The exchange for one file on the sender's open session.
#pragma once

#include <cstddef>

// Announces the file, sends its header, shows the receiver's verdict and, when the file is
// accepted, sends its contents in messages of at most 20000 bytes. Returns 0 when the file was
// refused or sent completely, otherwise the status of the failure (already reported).
int sendOneFile(const char* path);

// The wire's form of the directory of path below the first basePathLength characters: "\"
// between names, none leading or trailing, "" for a file of the starting directory. False when
// it does not fit cap bytes.
bool wireSubdirectory(const char* path, size_t basePathLength, char* out, size_t cap);
