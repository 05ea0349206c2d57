// Receiving an accepted file's data and finishing the file.
#pragma once

#include <cstdint>

#include "platform/fileInfo.h"
#include "receiver/targetPrep.h"

// Receives data messages until fileSize bytes have arrived, writing each to the target. After a
// failed write the rest of the file's data is still read and dropped, so that the transfer
// stays in step. True when every byte arrived and was written; *total is what arrived.
bool receiveFileData(uint8_t session, int fd, uint32_t fileSize, uint32_t* total);

// The sender's last-write stamp, and its attribute word, through the open file; 0, or 16
// after the failure has been reported.
int setFileTimes(int fd, const FileStatus* status);
int setFileAttributes(uint16_t attributes, int fd);

// Receives and finishes one accepted file: counted, stamped and named only when complete.
void receiveAndFinish(uint8_t session, TargetFile* target, const FileStatus* status);
