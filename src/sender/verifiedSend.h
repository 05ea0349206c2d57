// The sender's side of the data phase between peers that agreed FEATURE_DIGEST: the file's
// chunks, each with its digest, and the done messages that say what came of each file.
#pragma once

#include <cstdint>

#include "protocol/extension.h"
#include "sender/sendFile.h"

// What this sender offers in every header record and in the probe.
constexpr uint32_t SENDER_FEATURES =
    FEATURE_FLOW | FEATURE_DIGEST | FEATURE_UNCHANGED | FEATURE_RESUME | FEATURE_ENTRIES;

// A receiver waits NETBIOS_RECEIVE_LIMIT (120 seconds unless set) for the claim that opens the
// data phase of a file it holds in whole or in part; a file that takes longer to digest is sent
// without one.
constexpr uint64_t SENDER_DIGEST_MS = 60000;

// Receives the answer to a control message into the transfer's block, taking the done
// messages that come before it on the way: a file that was kept counts in the totals, one that
// was not gets an error line that names it. The end reply (allDue) comes only after every file
// has its outcome. 0 with the answer's length in *length; or, having said nothing of it,
// DONES_LOST with the RECEIVE's code in *rc, or DONES_OUT_OF_STEP for a done message that spoke
// for more files than had their data sent, or an end reply before the outcomes it is due after.
enum DonesStatus { DONES_READ = 0, DONES_LOST, DONES_OUT_OF_STEP };
int receiveAnswer(Sending* sending, bool allDue, uint16_t* length, uint8_t* rc);
// The failure of receiveAnswer reported, and the session ended: its status to return.
int doneMessagesFailed(const Transfer* transfer, int status, uint8_t rc);

// The verdict shown and the data phase of the accepted file, the oldest open one; the file is
// closed. When the reply named a candidate, the sender claims its file's digest and the
// receiver says whether its data is needed at all; when it named a partial file, the sender
// claims the digest of as much of its file and the receiver says whether the data may go on
// from there. 0, or the failure (reported).
int sendVerifiedFile(Sending* sending, PendingFile* file, uint32_t verdict);
