// How the sender meets a session that failed it in the middle of a file: each reports the
// failure, and those that leave the two sides out of step end the session.
#pragma once

#include <cstdint>

#include "io/transfer.h"

// A reply that did not come; 33 after hanging up.
int replyLost(const Transfer* transfer, uint8_t rc);
// A message from the receiver that is not the one due; 45 after hanging up.
int outOfStep(const Transfer* transfer);
// The file could not be read to its end; 17 after closing fd and hanging up.
int readFailed(const Transfer* transfer, int fd);
// A SEND failed; 32 after closing fd.
int sendFailed(int fd, uint8_t rc);
