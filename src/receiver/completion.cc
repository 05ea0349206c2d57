// Completing a file by its plan.
#include "receiver/completion.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/stopSignals.h"
#include "platform/targetFiles.h"
#include "protocol/dataPhase.h"
#include "protocol/extension.h"
#include "protocol/statusText.h"
#include "receiver/credit.h"
#include "receiver/dataIn.h"
#include "receiver/makingAhead.h"
#include "receiver/partialFiles.h"
#include "receiver/sink.h"

namespace {

// A RECEIVE of a file's data that failed, said; a sealed session ends with it.
void sayDataBroke(Reception* r, uint8_t rc) {
    sayFailure(*r->out, ST_RECEIVE_FAILED, rc);
    if (transferSealed(r->transfer)) r->dataBroke = rc;
}

void verdictText(uint8_t verdict, char* shown, size_t cap) {
    snprintf(shown, cap, " (%s)", statusText(verdict));
}

// What came of the data of a file that is not whole: said in its place, the file removed (or
// kept as its partial file where the sender agreed to resuming), and with digests its outcome
// held for the sender. A whole file goes to the finishing ring.
void finishData(Reception* r, Arrival* a, const DataOutcome& data, bool digests) {
    const SessionOutput& out = *r->out;
    Transfer* transfer = r->transfer;
    uint64_t fileSize = a->offer.status.fileSize;
    switch (data.result) {
        case DataResult::whole:
            finishOnWorker(&r->finishing, &a->target, a->offer, data.total, digests);
            return;
        case DataResult::damaged:
            say(out, KIND_ERROR, "File arrived damaged; not kept.");
            discardTarget(&a->target);
            queueDone(transfer, OUTCOME_DAMAGED);
            return;
        case DataResult::notWritten:
            say(out, KIND_ERROR, "%s",
                statusText(data.noMemory ? ST_OUT_OF_MEMORY : ST_WRITE_FAILED));
            discardTarget(&a->target);
            if (digests) queueDone(transfer, OUTCOME_NOT_WRITTEN);
            return;
        case DataResult::broken:
            sayDataBroke(r, data.rc);
            break;
        case DataResult::stopped:
            break;
    }
    bool kept = false;
    // A session that a forged or replayed message ended keeps nothing of the file it was in.
    if (digests && (transfer->flow.features & FEATURE_RESUME) && data.rc != TRANSFER_NOT_AUTHENTIC)
        kept = keepPartialFile(&a->target, a->offer, data.verified, data.lastChunk);
    else
        discardTarget(&a->target);
    if (kept)
        say(out, KIND_WARNING, "Incomplete file kept for resuming (%llu of %llu bytes).",
            static_cast<unsigned long long>(data.verified),
            static_cast<unsigned long long>(fileSize));
    else if (data.result == DataResult::stopped)
        sayIncompleteFileNotKept(out);
}

// A file's data from before on, into its target: with digests a large file's pieces are
// written behind (worth its blocks only where pieces follow one another).
DataOutcome receiveInto(Reception* r, Arrival* a, bool digests, const DataOutcome& before) {
    Transfer* transfer = r->transfer;
    uint64_t size = a->offer.status.fileSize;
    uint8_t* blocks = nullptr;
    if (digests && size > WRITE_BEHIND_BLOCKS * uint64_t(transfer->flow.dataSize)) {
        if (!r->finishing.writeBlocks)
            r->finishing.writeBlocks =
                static_cast<uint8_t*>(malloc(WRITE_BEHIND_BLOCKS * WRITE_BEHIND_BLOCK_SIZE));
        blocks = r->finishing.writeBlocks;
    }
    return receiveData(transfer, *r->out, a->target.temp.fd, size, digests, before, blocks);
}

// A whole file handed to the ring with its line, which the ledger says in its turn: it waits
// for no file before it to be finished, only for a free slot.
void finishInTurn(Reception* r, Arrival* a, uint64_t total, bool digests) {
    char shown[96];
    verdictText(a->verdict, shown, sizeof shown);
    if (finishingFull(r->finishing)) settleOldest(&r->ledger);
    finishOnWorker(&r->finishing, &a->target, a->offer, total, digests, shown);
    settleFinished(&r->ledger, Settle::inTurn);
}

// The data of a file that cannot be written, from from on, read and dropped; the sender hears
// that it was not written. How it came.
DataOutcome dropData(Reception* r, uint64_t fileSize, uint64_t from) {
    const SessionOutput& out = *r->out;
    DataOutcome before = {};
    before.verified = from;
    DataOutcome data = receiveData(r->transfer, out, -1, fileSize, true, before);
    if (data.result == DataResult::broken) sayDataBroke(r, data.rc);
    if (data.result == DataResult::stopped) sayIncompleteFileNotKept(out);
    if (data.result == DataResult::damaged || data.result == DataResult::notWritten) {
        say(out, KIND_ERROR, "%s", statusText(ST_WRITE_FAILED));
        queueDone(r->transfer, OUTCOME_NOT_WRITTEN);
    }
    return data;
}

// A file whose temporary file waited: its one message is received into a block of its own and
// handed over with it, its line following those of the files before. A damaged one is shown
// and said at once.
void completeMadeLater(Reception* r, Arrival* a) {
    char shown[96];
    verdictText(a->verdict, shown, sizeof shown);
    if (finishingFull(r->finishing)) settleOldest(&r->ledger);
    uint8_t* block = finishingBlock(&r->finishing);
    DataOutcome data = receiveWholeFile(r->transfer, block, a->offer.status.fileSize);
    if (data.result == DataResult::whole) {
        makeOnWorker(&r->finishing, &a->target, a->offer, data.total, shown, true);
        settleFinished(&r->ledger, Settle::inTurn);
        return;
    }
    settleFinished(&r->ledger, Settle::all);
    showReceived(*r->out, a->offer, shown);
    finishData(r, a, data, true);
}

// The sender's claim, when the reply said what the receiver holds of the file, and the
// receiver's word on it (*answered: a match message went). 0, or the code of the RECEIVE that
// broke the session there: said, and the file let go.
uint8_t takeClaim(Reception* r, Arrival* a, uint8_t* word, bool* answered) {
    Transfer* transfer = r->transfer;
    const SessionOutput& out = *r->out;
    *word = MATCH_DIFFERS;
    *answered = false;
    a->claimTaken = true;
    if (a->known.kind == KNOWN_NOTHING) return 0;
    uint32_t number = onCredit(transfer->flow) ? a->number : 0;
    uint8_t rc = receiveClaimAndAnswer(transfer, a->known, a->target.readOnly, word, answered,
                                       number);
    if (rc == 0) return 0;
    showReceived(out, a->offer, "");
    sayDataBroke(r, rc);
    releaseKnownContent(&a->known);
    discardTarget(&a->target);
    return rc;
}

// What follows the receiver's word on the claim (MATCH_DIFFERS without one): the file's line,
// then its data, from where the word says, unless the word ends the file.
DataOutcome completeAfterWord(Reception* r, Arrival* a, uint8_t word) {
    Transfer* transfer = r->transfer;
    const SessionOutput& out = *r->out;
    char shown[96];
    verdictText(a->verdict, shown, sizeof shown);
    bool same = word == MATCH_SAME;
    if (word == MATCH_DIFFERS_KEPT) {
        // A read-only target is left as it is, and the file refused as it always was: it has
        // no outcome, and settles here.
        verdictText(ST_RECEIVER_OPEN_FAILED, shown, sizeof shown);
        showReceived(out, a->offer, shown);
        discardTarget(&a->target);
        if (onCredit(transfer->flow)) settledWithReply(r);
        return {};
    }
    if (!same && a->target.readOnly) {
        // A sender that claimed nothing sends the data, which has nowhere to go.
        showReceived(out, a->offer, shown);
        discardTarget(&a->target);
        return dropData(r, a->offer.status.fileSize, 0);
    }
    if (same && a->known.kind == KNOWN_CANDIDATE) {
        showReceived(out, a->offer, " (File unchanged)");
        discardTarget(&a->target);
        transfer->totals.filesUnchanged += 1;
        transfer->totals.bytesUnchanged += long(a->offer.status.fileSize);
        queueDone(transfer, OUTCOME_UNCHANGED);
        return {};
    }
    bool resume = same && a->known.kind == KNOWN_PARTIAL;
    // Sent from the start, the file makes its partial file of no more use.
    if (!resume && a->known.kind == KNOWN_PARTIAL) osDiscardTempFile(&a->known.partial);
    DataOutcome before = {};
    if (resume) {
        uint64_t from = a->known.held;
        snprintf(shown, sizeof shown, " (%s), resumed after %llu bytes", statusText(a->verdict),
                 static_cast<unsigned long long>(from));
        showReceived(out, a->offer, shown, true);
        if (!resumeIntoPartialFile(&a->target, &a->known.partial, from)) {
            discardTarget(&a->target);
            return dropData(r, a->offer.status.fileSize, from);
        }
        before.verified = from;
    } else {
        showReceived(out, a->offer, shown, true);
    }
    // With a window every header has its temporary file made at once; ahead only in lock-step.
    if (!windowed(transfer->flow)) prepareSpareTarget(&r->directory);
    DataOutcome data = receiveInto(r, a, true, before);
    finishData(r, a, data, true);
    return data;
}

// A file whose data comes after the files before it were reported and its line shown: first
// the sender's claim, when the reply said what the receiver holds of it, and the receiver's
// word on it.
void completeStreamedVerified(Reception* r, Arrival* a) {
    uint8_t word = MATCH_DIFFERS;
    bool answered = false;
    if (takeClaim(r, a, &word, &answered) == 0) completeAfterWord(r, a, word);
}

// What the target holds already: nothing is written, and the sender hears so.
void completeUnchanged(Reception* r, Arrival* a) {
    Transfer* transfer = r->transfer;
    settleFinished(&r->ledger, Settle::all);
    showReceived(*r->out, a->offer, " (File unchanged)");
    discardTarget(&a->target);
    transfer->totals.filesUnchanged += 1;
    transfer->totals.bytesUnchanged += long(a->offer.status.fileSize);
    queueDone(transfer, OUTCOME_UNCHANGED);
}

// A small file whose data waited in its temporary file for the large one ahead of it: its line
// and what came of it in its turn; two names that may meet are named in the order sent, on one
// lane.
void completeTakenBehind(Reception* r, Arrival* a) {
    collectAhead(&r->ahead, a);
    if (a->cameSame) {
        completeUnchanged(r, a);
        return;
    }
    if (a->taken.result == DataResult::whole) {
        finishInTurn(r, a, a->taken.total, true);
        return;
    }
    char shown[96];
    verdictText(a->verdict, shown, sizeof shown);
    settleFinished(&r->ledger, Settle::all);
    showReceived(*r->out, a->offer, shown);
    finishData(r, a, a->taken, true);
}

// A small file whose one message was read before its reply, and which is not what the target
// holds: written from the transfer's data block before anything else may use that block.
void completeCameFirst(Reception* r, Arrival* a) {
    Transfer* transfer = r->transfer;
    char shown[96];
    verdictText(a->verdict, shown, sizeof shown);
    uint64_t size = a->offer.status.fileSize;
    if (a->cameSame) {
        completeUnchanged(r, a);
        return;
    }
    DataOutcome data = {};
    data.total = size;
    data.result = a->cameWhole ? DataResult::whole : DataResult::damaged;
    if (a->cameWhole && a->target.temp.fd < 0) {
        if (haveFinishingBlocks(&r->finishing)) {
            // Settling the oldest sends no done message: every reply sent what was held.
            if (finishingFull(r->finishing)) settleOldest(&r->ledger);
            uint8_t* block = finishingBlock(&r->finishing);
            memcpy(block, transfer->dataBlock, size_t(size));
            makeOnWorker(&r->finishing, &a->target, a->offer, size, shown, true);
            settleFinished(&r->ledger, Settle::inTurn);
            return;
        }
        data.result = DataResult::notWritten;
        data.noMemory = true;
    } else if (a->cameWhole && !writeSmallFile(a->target.temp.fd, transfer->dataBlock, size)) {
        data.result = DataResult::notWritten;
    }
    settleFinished(&r->ledger, Settle::all);
    showReceived(*r->out, a->offer, shown);
    finishData(r, a, data, true);
}

}  // namespace

void completeArrival(Reception* r, Arrival* a) {
    const SessionOutput& out = *r->out;
    Transfer* transfer = r->transfer;
    char shown[96];
    switch (a->plan.how) {
        case Completion::entry:
            // Made already: its line waits only for the lines before it.
            snprintf(shown, sizeof shown, " (%s)",
                     entryReplyText(a->entry == ENTRY_TYPE_LINK, a->verdict));
            if (finishingFull(r->finishing)) settleOldest(&r->ledger);
            entryInTurn(&r->finishing, a->offer, shown, accepted(a->verdict));
            settleFinished(&r->ledger, Settle::inTurn);
            return;
        case Completion::refused:
            settleFinished(&r->ledger, Settle::all);
            verdictText(a->verdict, shown, sizeof shown);
            showReceived(out, a->offer, shown);
            sayProblem(&r->ledger, a->problem);
            return;
        case Completion::madeLater:
            completeMadeLater(r, a);
            return;
        case Completion::cameFirst:
            completeCameFirst(r, a);
            return;
        case Completion::takenBehind:
            completeTakenBehind(r, a);
            return;
        case Completion::takenFirst: {
            DataOutcome data = receiveInto(r, a, a->plan.digests, {});
            if (data.result == DataResult::whole) {
                finishInTurn(r, a, data.total, a->plan.digests);
                return;
            }
            // What came of the one before is said first all the same.
            settleFinished(&r->ledger, Settle::all);
            verdictText(a->verdict, shown, sizeof shown);
            showReceived(out, a->offer, shown);
            finishData(r, a, data, a->plan.digests);
            return;
        }
        case Completion::streamed:
            settleFinished(&r->ledger, Settle::all);
            if (a->plan.digests) {
                completeStreamedVerified(r, a);
                return;
            }
            verdictText(a->verdict, shown, sizeof shown);
            showReceived(out, a->offer, shown, true);
            // With a window every header has its temporary file made at once; ahead only in
            // lock-step.
            if (!windowed(transfer->flow)) prepareSpareTarget(&r->directory);
            finishData(r, a, receiveInto(r, a, false, {}), false);
            return;
    }
}

void takeBehind(Reception* r, Arrival* a) {
    Transfer* transfer = r->transfer;
    uint64_t size = a->offer.status.fileSize;
    DataOutcome& data = a->taken;
    data = {};
    data.total = size;
    // Without its temporary file yet it is made and written on a lane, from a block of its own.
    bool later = a->target.temp.fd < 0 && size <= LATER_FILE_MAX;
    uint8_t* block = later ? aheadBlock(&r->ahead) : nullptr;
    if (a->cameFirst) {
        if (a->cameSame) return;
        data.result = a->cameWhole ? DataResult::whole : DataResult::damaged;
        if (block && data.result == DataResult::whole)
            memcpy(block, transfer->dataBlock, size_t(size));
    } else {
        data = receiveWholeFile(transfer, block ? block : transfer->dataBlock, size);
    }
    if (data.result != DataResult::whole) return;
    if (block) {
        makeAhead(&r->ahead, a, size);
        return;
    }
    // The transfer's data block serves the next message: the data goes to its file now.
    if (a->target.temp.fd < 0 || !writeSmallFile(a->target.temp.fd, transfer->dataBlock, size)) {
        data.result = DataResult::notWritten;
        data.noMemory = later;
    }
}

DataOutcome takeMarker(Reception* r) {
    Arrival* a = &r->window.open.front();
    settleFinished(&r->ledger, Settle::all);
    uint8_t word = a->word;
    if (!a->claimTaken && a->known.kind != KNOWN_NOTHING) {
        bool answered = false;
        if (uint8_t rc = takeClaim(r, a, &word, &answered)) {
            r->window.open.pop_front();
            DataOutcome broken = {};
            broken.result = DataResult::broken;
            broken.rc = rc;
            return broken;
        }
        // Data after the word comes behind a marker of its own.
        bool dataFollows = word == MATCH_DIFFERS || (word == MATCH_SAME && a->known.kind == KNOWN_PARTIAL);
        if (answered && dataFollows) {
            a->word = word;
            a->dataFrom = word == MATCH_SAME ? a->known.held : 0;
            return {};
        }
    }
    DataOutcome data = completeAfterWord(r, a, word);
    r->window.open.pop_front();
    // Nothing more comes on a session that broke, and nothing more is done after a stop.
    if (data.result != DataResult::broken && data.result != DataResult::stopped) reportReady(r);
    return data;
}

void reportReady(Reception* r) {
    while (!r->window.open.empty()) {
        Arrival* a = &r->window.open.front();
        if (a->plan.how == Completion::streamed) break;
        if (a->behind && (a->entry || !accepted(a->verdict))) settledWithReply(r);
        completeArrival(r, a);
        r->window.open.pop_front();
    }
    // A file still open may have its temporary file in a directory given up since.
    std::vector<int> inUse;
    for (const Arrival& a : r->window.open) {
        inUse.push_back(a.target.dirFd);
        inUse.push_back(a.target.temp.dirFd);
        inUse.push_back(a.known.partial.dirFd);
    }
    closeRetiredDirectoriesBut(&r->directory, inUse.data(), inUse.size());
}

void completeOpenArrivals(Reception* r) {
    while (!r->window.open.empty() && !osStopSignal() && !r->dataBroke) {
        completeArrival(r, &r->window.open.front());
        r->window.open.pop_front();
    }
    closeRetiredDirectories(&r->directory);
}

void discardOpenArrivals(Reception* r) {
    for (Arrival& a : r->window.open) {
        if (a.entry || !accepted(a.verdict)) continue;
        collectAhead(&r->ahead, &a);
        releaseKnownContent(&a.known);
        discardTarget(&a.target);
    }
    r->window.open.clear();
}
