// How the sender meets a session that failed it: each says the failure, and those that leave
// the two sides out of step end the session.
#pragma once

#include <cstdint>

#include "sender/sending.h"

// A reply that did not come.
void replyLost(const Sending& sending, uint8_t rc);
// A message from the receiver that is not the one due.
void outOfStep(const Sending& sending);
// The file could not be read to its end; its descriptor closed and the session ended.
void readFailed(const Sending& sending, OutgoingFile* file);
// A SEND failed.
void sendFailed(const Sending& sending, uint8_t rc);
