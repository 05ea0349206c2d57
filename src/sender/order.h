// The order of the sender's messages and lines, in one place: a file's header, its reply, its
// data, in lock-step or through a window, the probe and the flush where they are due, and the
// end message. The sequence is the one docs/extended-transfer.md states.
#pragma once

#include <cstdint>

#include "platform/fileSearch.h"
#include "protocol/extension.h"
#include "sender/sending.h"

// Prepares the file and sends its header; in lock-step after finishing the file before it. Its
// verdict and data come with a later file, a flush or the end. With entry (EntryType), a link or
// directory goes as an entry, to a receiver that agreed to FEATURE_ENTRIES only. False when this
// file, or one finished with it, failed (said, in its place among the files' lines). A file
// that the search found open (found->fd) is taken over from found, with its status.
bool sendOneFile(Sending* sending, const char* path, uint8_t entry = ENTRY_TYPE_FILE,
                 FindEntry* found = nullptr);
// What the receiver is, learnt before a file that only an extended one can take: in lock-step
// the file before is finished, whose reply tells; when none has told yet, a probe asks. False
// after a failure (said).
bool learnReceiverKind(Sending* sending);
// Before a line of the sender's own: every open file is finished, its verdict shown and its
// data sent, behind a flush when a window is open.
void finishOpenFiles(Sending* sending);
// At the end of one specification: in lock-step its last file is finished; a window stays
// open across specifications.
void finishSpecification(Sending* sending);
// The end message and its reply, after the data of every file still open: 0, or the status of
// the failure (said). *answer is the reply's code.
int endTransfer(Sending* sending, uint8_t* answer);
