// Grants, and what follows a header on credit.
#include "receiver/credit.h"

#include "platform/terminal.h"
#include "protocol/creditMessages.h"

namespace {

// What settled with its reply, and the outcomes held or sent since the credit began (the
// sender counts those it reads after the agreeing reply).
void catchUpSettled(Reception* r, uint64_t nowMs) {
    CreditState& s = r->credit;
    const Transfer* transfer = r->transfer;
    uint32_t outcomes = transfer->outcomesSent + transfer->unsentDones.count - s.outcomesBase;
    uint32_t settled = s.settledHere + outcomes;
    while (s.credit.settled < settled) settledAtReceiver(&s.credit, nowMs);
}

}  // namespace

void startCredit(Reception* r) {
    r->credit = CreditState{startReceiverCredit(), 0, r->transfer->outcomesSent};
}

bool takeCreditHeader(Reception* r) {
    return takeHeader(&r->credit.credit) == CREDIT_OK;
}

void settledWithReply(Reception* r) {
    r->credit.settledHere += 1;
}

bool takeCreditData(Reception* r, uint64_t bytes) {
    if (takeData(&r->credit.credit, bytes) != CREDIT_OK) return false;
    // Read into the receiver's own blocks at once: out of the sender's way.
    dataDone(&r->credit.credit, bytes, osMonotonicMs());
    return true;
}

uint8_t grantIfDue(Reception* r) {
    Transfer* transfer = r->transfer;
    if (!onCredit(transfer->flow)) return 0;
    ReceiverCredit& c = r->credit.credit;
    uint64_t now = osMonotonicMs();
    // Every header granted has come: the sender waits, for outcomes too, so the files on the
    // workers are settled now rather than when the next header comes.
    if (c.headersReceived >= c.granted.filesLimit) settleFinished(&r->ledger, Settle::all);
    catchUpSettled(r, now);
    if (!grantDue(c, transfer->flow.dataSize, true, now)) return 0;
    // The outcomes it counts go first.
    sendUnsentDones(transfer);
    uint16_t length = 0;
    writeCreditMessage(transfer->block, sendGrant(&c), &length);
    return transferSend(transfer, transfer->block, length, true);
}

CreditRead dropSmallData(Reception* r, uint64_t fileSize, uint8_t* rc) {
    Transfer* transfer = r->transfer;
    uint16_t length = 0;
    *rc = transferReceive(transfer, transfer->dataBlock, DATA_BLOCK_SIZE, &length);
    if (*rc != 0) return CreditRead::BROKEN;
    if (length != smallFileBytes(fileSize) || !takeCreditData(r, length))
        return CreditRead::OUT_OF_STEP;
    return CreditRead::OK;
}
