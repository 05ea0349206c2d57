// The credit flow's accounting.
#include "protocol/creditFlow.h"

namespace {

// Both ends count the same stream, and the grant ties their counts together. The sender asks
// nextSenderStep what may go and records it with sentHeader or sentData, while takeGrant and
// settledAtSender open room again. The receiver checks arrivals with takeHeader and takeData. Then
// dataDone and settledAtReceiver raise what grantNow computes and start the hold clock, which
// keeps the time of the first return since the last grant. Once grantDue agrees, sendGrant stores
// the new limits and stops the clock.
void holdFrom(ReceiverCredit* c, uint64_t nowMs) {
    if (c->holding) return;
    c->holding = true;
    c->holdingSinceMs = nowMs;
}

}  // namespace

SenderStep nextSenderStep(const SenderCredit& c, const SenderView& v) {
    uint64_t bytesLeft = c.grant.bytesLimit - c.bytesSent;
    // An accepted large file goes first: the receiver holds it open for its data, and the
    // verdicts of the files behind it are on their way.
    if (v.largeDue) return v.largeMessage <= bytesLeft ? STEP_LARGE_DATA : STEP_READ;
    if (v.endSent) return STEP_READ;
    if (!v.fileReady) return STEP_END;
    // Two caps apply: with 100 files settled the sender stops at 612 headers, even under a grant
    // that reaches 700.
    bool fileRoom = c.headersSent < c.grant.filesLimit && c.headersSent < c.settled + CREDIT_FILES;
    return fileRoom && v.fileBytes <= bytesLeft ? STEP_HEADER : STEP_READ;
}

void sentHeader(SenderCredit* c, uint64_t dataBytes) {
    c->headersSent += 1;
    c->bytesSent += dataBytes;
}

void sentData(SenderCredit* c, uint64_t bytes) {
    c->bytesSent += bytes;
}

void settledAtSender(SenderCredit* c) {
    c->settled += 1;
}

int takeGrant(SenderCredit* c, CreditGrant grant) {
    if (grant.bytesLimit < c->grant.bytesLimit || grant.filesLimit < c->grant.filesLimit)
        return CREDIT_OUT_OF_STEP;
    c->grant = grant;
    return CREDIT_OK;
}

ReceiverCredit startReceiverCredit() {
    ReceiverCredit c = {};
    c.granted = FIRST_GRANT;
    return c;
}

int takeHeader(ReceiverCredit* c) {
    if (c->headersReceived >= c->granted.filesLimit) return CREDIT_OUT_OF_STEP;
    c->headersReceived += 1;
    return CREDIT_OK;
}

int takeData(ReceiverCredit* c, uint64_t bytes) {
    // Subtracting cannot wrap, since this check keeps bytesReceived within the limit; adding a
    // huge bytes to the count could.
    if (bytes > c->granted.bytesLimit - c->bytesReceived) return CREDIT_OUT_OF_STEP;
    c->bytesReceived += bytes;
    return CREDIT_OK;
}

void dataDone(ReceiverCredit* c, uint64_t bytes, uint64_t nowMs) {
    c->bytesDone += bytes;
    holdFrom(c, nowMs);
}

void settledAtReceiver(ReceiverCredit* c, uint64_t nowMs) {
    c->settled += 1;
    holdFrom(c, nowMs);
}

CreditGrant grantNow(const ReceiverCredit& c) {
    return {c.bytesDone + CREDIT_BYTES, c.settled + CREDIT_FILES};
}

bool grantDue(const ReceiverCredit& c, uint32_t dataSize, bool aboutToWait, uint64_t nowMs) {
    CreditGrant now = grantNow(c);
    uint64_t bytesBack = now.bytesLimit - c.granted.bytesLimit;
    uint32_t filesBack = now.filesLimit - c.granted.filesLimit;
    if (bytesBack == 0 && filesBack == 0) return false;
    if (bytesBack >= CREDIT_RENEW_BYTES || filesBack >= CREDIT_RENEW_FILES) return true;
    if (!aboutToWait) return false;
    // The sender may be waiting on this grant: it has used up the headers, or cannot send a
    // whole data message.
    if (c.headersReceived >= c.granted.filesLimit) return true;
    if (c.granted.bytesLimit - c.bytesReceived < uint64_t(dataSize) + DIGEST_SIZE) return true;
    // The clock is running here: a difference from the last grant means something came back after
    // sendGrant cleared holding.
    return nowMs - c.holdingSinceMs >= CREDIT_HOLD_MS;
}

CreditGrant sendGrant(ReceiverCredit* c) {
    c->granted = grantNow(*c);
    c->holding = false;
    return c->granted;
}
