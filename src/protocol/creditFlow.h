// The credit flow's accounting on both sides: what the sender may send next, and what the
// receiver grants and when it renews. Pure: counts, sizes and the clock come in as parameters.
#pragma once

#include <cstdint>

#include "protocol/creditFields.h"
#include "protocol/digest.h"

// Files the sender may have open ahead of the receiver: a header sent, and what came of the file
// not yet settled. Enough that small files are not held to the round trip (512 a round trip of
// 20 ms is 25,600 files a second); the sender's record of one is about 500 bytes. The receiver's
// replies to them that the sender has not read yet (about 420 bytes each, 215 KiB) fit what
// the receiver's session holds back when the socket takes no more (nbt/session.h), so that it
// never waits on a send while the sender is busy sending.
constexpr uint32_t CREDIT_FILES = 512;
// While a large file waits for its data, the receiver holds it and every file whose header came
// after it open (records, temporary files): at most this many, counted from the oldest such
// large file to the newest header. A header beyond is out of step.
constexpr uint32_t CREDIT_WINDOW = 64;
// Data bytes the sender may have sent beyond what the receiver has out of its hands: enough to
// keep a link of 500 Mbit/s full at a round trip of 50 ms.
constexpr uint64_t CREDIT_BYTES = uint64_t(4) << 20;
// A grant renews when this much has come back since the last, so that grants cost a message
// per many files and the sender still has three quarters of its credit when one is sent.
constexpr uint32_t CREDIT_RENEW_FILES = CREDIT_FILES / 4;
constexpr uint64_t CREDIT_RENEW_BYTES = CREDIT_BYTES / 4;
// Longest that a receiver about to wait for the sender holds back what came back since its
// last grant.
constexpr uint64_t CREDIT_HOLD_MS = 20;

constexpr CreditGrant FIRST_GRANT = {CREDIT_BYTES, CREDIT_FILES};

// A small file's data is one data message right behind its header, before its verdict; a larger
// one's waits for its verdict and follows a marker.
inline bool smallFile(uint64_t size, uint32_t dataSize) {
    return size <= dataSize;
}
// What a small file's one message counts against the credit: its bytes and its digest.
inline uint64_t smallFileBytes(uint64_t size) {
    return size + DIGEST_SIZE;
}

enum CreditStatus {
    CREDIT_OK = 0,
    CREDIT_OUT_OF_STEP,  // the peer went beyond a limit, or lowered one
};

// The sender's side. Every count starts at the reply that agreed to the flow.
struct SenderCredit {
    CreditGrant grant;     // the highest the receiver granted
    uint64_t bytesSent;    // data messages' bytes
    uint32_t headersSent;  // files and entries
    uint32_t settled;      // of them: refused, entries answered, files whose outcome came
};

// What the sender has at hand when it decides what goes next.
struct SenderView {
    bool largeDue;          // an accepted large file's data (or claim) is still to go
    uint64_t largeMessage;  // then the length of its next data message
    bool fileReady;         // the walk has a next file
    uint64_t fileBytes;     // what goes behind its header: smallFileBytes, 0 if large or an entry
    bool endSent;
};

enum SenderStep : uint8_t {
    STEP_LARGE_DATA,  // the next data message of the oldest accepted large file
    STEP_HEADER,      // the next file's header, and a small file's data behind it
    STEP_END,         // the end message: the walk is over
    STEP_READ,        // nothing may go: read what the receiver owes (a reply, outcome, grant)
};

SenderStep nextSenderStep(const SenderCredit& c, const SenderView& v);
void sentHeader(SenderCredit* c, uint64_t dataBytes);
void sentData(SenderCredit* c, uint64_t bytes);
void settledAtSender(SenderCredit* c);
// A grant read: limits only grow, and a lower one is out of step. However far a grant reaches,
// the sender keeps at most CREDIT_FILES open.
int takeGrant(SenderCredit* c, CreditGrant grant);

// The receiver's side.
struct ReceiverCredit {
    CreditGrant granted;       // the last grant sent; the first went in the acknowledgement
    uint64_t bytesReceived;    // data messages' bytes
    uint64_t bytesDone;        // of them, those out of its hands: written, or read and dropped
    uint32_t headersReceived;  // files and entries
    uint32_t settled;          // refused with their data dropped, entries answered, outcomes held
    bool holding;              // something came back since the last grant
    uint64_t holdingSinceMs;
};

ReceiverCredit startReceiverCredit();
// A header or a data message as it comes: CREDIT_OUT_OF_STEP beyond the limits granted.
int takeHeader(ReceiverCredit* c);
int takeData(ReceiverCredit* c, uint64_t bytes);
void dataDone(ReceiverCredit* c, uint64_t bytes, uint64_t nowMs);
void settledAtReceiver(ReceiverCredit* c, uint64_t nowMs);
// The grant that would go now: what is out of its hands, plus the credit.
CreditGrant grantNow(const ReceiverCredit& c);
// Whether a grant goes now. aboutToWait: nothing from the sender is waiting to be read.
bool grantDue(const ReceiverCredit& c, uint32_t dataSize, bool aboutToWait, uint64_t nowMs);
// The grant sent (after every done message that it counts).
CreditGrant sendGrant(ReceiverCredit* c);
