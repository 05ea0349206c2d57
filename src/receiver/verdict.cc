// Deciding on a file once, when its header comes.
#include "receiver/verdict.h"

#include <cstring>

#include "platform/fileInfo.h"
#include "protocol/statusText.h"
#include "receiver/entryArrival.h"

namespace {

// ".ssh/authorized_keys" is hidden by its directory. "." and ".." are no names; the name check
// refuses them.
bool hiddenName(const char* name, size_t n) {
    return n > 0 && name[0] == '.' && !(n == 1 || (n == 2 && name[1] == '.'));
}

// The hidden and system rules, for files and entries alike; 0 when they let it through.
uint8_t ruledOut(const ReceiverOptions& options, const Offer& offer) {
    uint16_t attributes = offer.status.attributes;
    bool hidden = (attributes & ATTR_HIDDEN) || hiddenByName(offer);
    if (hidden && !options.hiddenFiles) return ST_REJECTED_HIDDEN;
    if ((attributes & ATTR_SYSTEM) && !options.systemFiles) return ST_REJECTED_SYSTEM;
    return 0;
}

// What the files accepted and not yet written will take of the target's space: those whose
// data is still to come, and those whose data waits in a block for a worker to write it.
uint64_t bytesInFlight(const Reception* r) {
    return bytesPromised(r->window) + bytesWaitingToBeWritten(r->finishing);
}

// Whether a new file's temporary file may wait until its data has come: one data message
// between peers that check digests, which a worker then makes, writes and names while the
// receiver takes the next one (behind a large one, makes and writes while it waits).
bool madeLater(Reception* r, const Offer& offer) {
    const Flow& flow = r->transfer->flow;
    return windowed(flow) && (flow.features & FEATURE_DIGEST) && !inLockStep(flow) &&
           offer.status.fileSize <= flow.dataSize && offer.status.fileSize <= LATER_FILE_MAX &&
           haveFinishingBlocks(&r->finishing);
}

uint8_t decideFile(Reception* r, const Offer& offer, uint32_t features, Arrival* a) {
    if (uint8_t rule = ruledOut(*r->options, offer)) return rule;
    bool open = windowed(r->transfer->flow);
    bool later = open && madeLater(r, offer);
    bool mayBeUnchanged = (features & FEATURE_UNCHANGED) != 0;
    return uint8_t(prepareTarget(&r->directory, offer, open, &a->target, later, bytesInFlight(r),
                                 mayBeUnchanged, &a->problem));
}

// A link or directory offered as an entry: only after FEATURE_ENTRIES was agreed, so that a
// header never read as one is never taken for an empty file either.
uint8_t decideEntry(Reception* r, const Offer& offer, const ExtensionRecord& record,
                    uint32_t features) {
    if (!(features & FEATURE_ENTRIES)) return ST_RECEIVER_OPEN_FAILED;
    if (uint8_t rule = ruledOut(*r->options, offer)) return rule;
    return makeEntry(&r->directory, offer, record, windowed(r->transfer->flow), &r->stamps);
}

}  // namespace

bool hiddenByName(const Offer& offer) {
    if (hiddenName(offer.name, strlen(offer.name))) return true;
    for (const char* p = offer.directory; *p;) {
        size_t n = strcspn(p, "/");
        if (hiddenName(p, n)) return true;
        p += n;
        if (*p) ++p;
    }
    return false;
}

Flow replyFlow(const Transfer* transfer, const ExtensionRecord& record) {
    if (transfer->flow.features != 0) return transfer->flow;
    return flowWithin(record.features, record.window, record.dataSize);
}

void decideArrival(Reception* r, const Offer& offer, const ExtensionRecord* record, Arrival* a) {
    *a = Arrival{offer, 0, {}, {}, {}, record ? record->entry : uint8_t(ENTRY_TYPE_FILE), {},
                 false, false, false, 0, false, {}, false, MATCH_DIFFERS, 0, 0};
    uint32_t features = record ? replyFlow(r->transfer, *record).features : 0;
    bool takenBefore = windowed(r->transfer->flow) && takenInWindow(r->window, offer);
    if (takenBefore && !r->options->target.replaceFiles)
        a->verdict = ST_FILE_EXISTS;
    else if (a->entry)
        a->verdict = decideEntry(r, offer, *record, features);
    else
        a->verdict = decideFile(r, offer, features, a);
    // On credit an earlier file of this name may still wait for its data: with /R this one
    // replaces it, as it would once that one has its name.
    if (a->verdict == ST_FILE_COPIED && !a->entry && takenBefore && onCredit(r->transfer->flow))
        a->verdict = ST_FILE_REPLACED;
    if (a->entry || !accepted(a->verdict)) return;
    if (record)
        lookForKnownContent(a->target, offer, a->verdict, features, r->transfer->dataBlock,
                            FLOW_DATA_SIZE, &a->known);
    if (a->target.readOnly && a->known.kind != KNOWN_CANDIDATE) {
        // Not the file already, so not to be replaced: refused as it always was.
        releaseKnownContent(&a->known);
        discardTarget(&a->target);
        a->verdict = ST_RECEIVER_OPEN_FAILED;
    }
}

Plan planFor(const Arrival& a, const Flow& flow) {
    bool digests = (flow.features & FEATURE_DIGEST) != 0;
    if (a.entry != ENTRY_TYPE_FILE) return {Completion::entry, false};
    if (!accepted(a.verdict)) return {Completion::refused, false};
    // Its data cannot wait for its turn in the transfer's blocks.
    if (a.behind && a.offer.status.fileSize <= flow.dataSize) return {Completion::takenBehind, true};
    if (a.cameFirst) return {Completion::cameFirst, digests};
    // A file of one data message is taken first while the one before it gets its name on the
    // worker; its line and any failure follow in their place.
    bool takenFirst = windowed(flow) && a.known.kind == KNOWN_NOTHING &&
                      a.offer.status.fileSize <= flow.dataSize;
    if (takenFirst && digests && a.target.temp.fd < 0) return {Completion::madeLater, true};
    if (takenFirst) return {Completion::takenFirst, digests};
    return {Completion::streamed, digests};
}
