// The receiver's side of the credit flow: what the sender may still send, the grants that renew
// it, and the messages a header brings behind it there (a small file's data).
#pragma once

#include <cstdint>

#include "receiver/reception.h"

// From the reply that agreed on: the first grant is in it.
void startCredit(Reception* r);
// A header as it comes; false beyond the file limit granted.
bool takeCreditHeader(Reception* r);
// A file settled with its reply (refused, its data dropped, or an entry), or refused by the
// receiver's word on its claim: it has no outcome.
void settledWithReply(Reception* r);
// The bytes of a small file's one message, counted as it comes and as done; false beyond the
// byte limit granted.
bool takeCreditData(Reception* r, uint64_t bytes);
// Before the receiver waits for the sender's next message: a grant when one is due, after the
// done messages of every file it counts as settled. When the sender may be waiting for it, the
// files being finished are settled first. The NetBIOS return code of the send (0 for none).
uint8_t grantIfDue(Reception* r);

enum class CreditRead : uint8_t { OK, BROKEN, OUT_OF_STEP };
// A refused small file's one message, read and dropped.
CreditRead dropSmallData(Reception* r, uint64_t fileSize, uint8_t* rc);
