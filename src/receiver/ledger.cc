// Lines, totals and done outcomes in the order of the headers.
#include "receiver/ledger.h"

#include <cstdio>
#include <cstring>

#include "platform/osError.h"
#include "protocol/dataPhase.h"
#include "protocol/message.h"
#include "protocol/statusText.h"
#include "report/shownName.h"

namespace {

void sayStatus(const SessionOutput& out, int status) {
    say(out, KIND_ERROR, "%s", statusText(status));
}

// What came of one file off the ring, in its place.
void settleOne(Ledger* ledger, const FinishingFile& f) {
    const SessionOutput& out = *ledger->out;
    TransferTotals* totals = &ledger->transfer->totals;
    if (f.shown[0]) showReceived(out, f.offer, f.shown);
    // An entry had no job, so the step results below mean nothing for it, and it queues no
    // outcome.
    if (f.entry) {
        if (f.entryMade) totals->entriesMade += 1;
        return;
    }
    // Null data means the content was written before the handover, so made and written count only
    // when data is set.
    if (f.data && !f.made) sayStatus(out, ST_RECEIVER_OPEN_FAILED);
    if (f.data && f.made && !f.written) sayStatus(out, ST_WRITE_FAILED);
    bool written = !f.data || f.written;
    // A stamp or attributes that could not be set are reported, but the file still counts and its
    // outcome is unaffected.
    if (written && f.timesResult != OS_OK) sayStatus(out, ST_ATTRIBUTES_NOT_SET);
    if (written && f.attributesResult != OS_OK) sayStatus(out, ST_ATTRIBUTES_NOT_SET);
    if (written && !f.committed) sayStatus(out, ST_RECEIVER_OPEN_FAILED);
    // More data than announced (a file that grew while it was sent) is kept but not counted.
    if (f.committed && f.total == f.offer.status.fileSize) {
        totals->bytesCopied += long(f.total);
        totals->filesCopied += 1;
    }
    // A file handed over without data whose naming failed has written true and committed false,
    // which gives OUTCOME_NOT_NAMED.
    uint8_t outcome = f.committed ? OUTCOME_KEPT
                      : written   ? OUTCOME_NOT_NAMED
                                  : OUTCOME_NOT_WRITTEN;
    if (f.saysDone) queueDone(ledger->transfer, outcome);
}

}  // namespace

void settleFinished(Ledger* ledger, Settle how) {
    bool wait = how == Settle::all;
    // Without waiting, the loop stops at the first file still in work, even if later ones are
    // done: that keeps the lines and outcomes in header order.
    while (const FinishingFile* f = takeOldestFinished(ledger->finishing, wait))
        settleOne(ledger, *f);
}

void queueDone(Transfer* transfer, uint8_t outcome) {
    DoneOutcomes& unsent = transfer->unsentDones;
    // There is always room for one more here, because a hold that becomes full is sent, and its
    // count reset, before this returns.
    unsent.outcomes[unsent.count++] = outcome;
    if (unsent.count == DONE_OUTCOMES_MAX) sendUnsentDones(transfer);
}

void sendUnsentDones(Transfer* transfer) {
    if (transfer->unsentDones.count == 0) return;
    uint16_t length = 0;
    bool compact = compactMessages(transfer->flow);
    // This overwrites the data block, so nothing still needed may be in it.
    writeDoneMessage(transfer->dataBlock, transfer->unsentDones, compact, &length);
    transfer->outcomesSent += transfer->unsentDones.count;
    transfer->unsentDones.count = 0;
    // A session that failed here fails the receiver's next RECEIVE, which reports it. The
    // answer that follows at once takes it along.
    transferSend(transfer, transfer->dataBlock, length, compact);
}

void settleOldest(Ledger* ledger) {
    settleOne(ledger, *takeOldestFinished(ledger->finishing, true));
}

uint8_t sendAnswer(Transfer* transfer, const uint8_t* bytes, uint16_t length, bool withNext) {
    // With outcomes held, bytes must not point into the data block, since the done message is
    // built there first. The return code covers the answer alone.
    sendUnsentDones(transfer);
    return transferSend(transfer, bytes, length, withNext);
}

void showReceived(const SessionOutput& out, const Offer& offer, const char* verdict,
                  bool whenDataHasMoved) {
    // Deferring needs both the caller's wish and the output's consent; otherwise the verdict is
    // written right away.
    whenDataHasMoved = whenDataHasMoved && out.verdictsWait(out.context);
    char subdirectory[sizeof offer.directory];
    char name[sizeof offer.name];
    shownName(offer.directory, subdirectory, sizeof subdirectory);
    shownName(offer.name, name, sizeof name);
    if (!offer.extended) toWireSeparators(subdirectory);
    const char* separator = subdirectory[0] ? (offer.extended ? "/" : "\\") : "";
    // The 5 is the newline and "Rcv ", the 10 the spaces before the verdict. Directory "a" and
    // name "b.txt" give 5 + 1 + 1 + 5 + 10 = 22. The strict comparison below leaves room for the
    // terminating null.
    size_t length = 5 + strlen(subdirectory) + strlen(separator) + strlen(name) + 10;
    if (!whenDataHasMoved && length + strlen(verdict) < MESSAGE_BUFFER_SIZE) {
        say(out, KIND_PLAIN, "\nRcv %s%s%s          %s", subdirectory, separator, name, verdict);
        return;
    }
    // A line too long for one message is cut at its end; the verdict follows it all the same.
    say(out, KIND_PLAIN, "\nRcv %s%s%s          ", subdirectory, separator, name);
    if (!verdict[0]) return;
    if (whenDataHasMoved)
        out.verdict(out.context, verdict);
    else
        say(out, KIND_PLAIN, "%s", verdict);
}

void sayProblem(Ledger* ledger, const TargetProblem& problem) {
    if (!problem.where[0]) return;
    // Only the last problem said is remembered, so causes that alternate are each said again. The
    // raw text is compared; shownName serves the output only.
    if (strcmp(problem.where, ledger->lastSaid.where) == 0 &&
        strcmp(problem.reason, ledger->lastSaid.reason) == 0)
        return;
    ledger->lastSaid = problem;
    char where[sizeof problem.where];
    say(*ledger->out, KIND_ERROR, "%s: %s", shownName(problem.where, where, sizeof where),
        problem.reason);
}

void sayIncompleteFileNotKept(const SessionOutput& out) {
    say(out, KIND_WARNING, "Incomplete file not kept.");
}
