// What the receiver says: replies to headers (what it is, its verdict, what it holds of the
// file), done messages (what came of files whose data went, into the ledger), the word on a
// claim, the end reply.
#pragma once

#include <cstdint>

#include "sender/sending.h"

// How reading an answer ended: read; lost, with the RECEIVE's code; or out of step, for a done
// message that spoke for more files than had their data sent, an end reply before the outcomes
// it is due after, or another message where a claim's word was due.
enum class AnswerStatus : uint8_t { READ, LOST, OUT_OF_STEP };

// Receives the answer to a control message into the transfer's block, taking the done messages
// that come before it on the way. The end reply (allDue) comes only after every file has its
// outcome. READ with the answer's length in *length; otherwise said nothing of, with the
// RECEIVE's code in *rc.
AnswerStatus receiveAnswer(Sending* sending, bool allDue, uint16_t* length, uint8_t* rc);
// On credit, with no reply owed: the one message that may come, a done message or a grant.
AnswerStatus readAside(Sending* sending, uint8_t* rc);
// A failed answer said, and the session ended.
void answerFailed(const Sending& sending, AnswerStatus status, uint8_t rc);

// The reply to file's header, unless it was read already: the verdict and what the receiver
// holds of the file go into file, and what the receiver is into sending.
AnswerStatus readReply(Sending* sending, OutgoingFile* file, uint8_t* rc);
// A reply says what the receiver is, once: the first one that comes. The flow an
// acknowledgement agrees to holds from that reply on.
void learnReceiver(Sending* sending, const uint8_t* reply, uint16_t length);

// On credit, with files open: the next message the receiver owes, taken on the way past done
// messages and grants: the word on the oldest open file's claim when it awaits one, else the
// reply to the oldest header without one.
AnswerStatus readOnCredit(Sending* sending, uint8_t* rc);

// The receiver's word on the claim of the oldest open file, after the replies to the headers
// sent after it.
AnswerStatus awaitMatch(Sending* sending, uint8_t* word, uint8_t* rc);
