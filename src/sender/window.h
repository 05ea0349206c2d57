// The sender's window: when each of its messages goes, decided from the agreed flow alone.
// Pure, so that the points at which both sides expect data are tested as a table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/creditFlow.h"
#include "protocol/flow.h"

// In lock-step the next file is looked at while the receiver decides on a small one before it
// (sizeBefore, none when nothing is open); behind a larger one it is looked at afterwards, so
// that its size and stamp are not taken long before its data is read.
inline bool looksAhead(bool anyOpen, uint64_t sizeBefore) {
    return !anyOpen || sizeBefore <= TRANSFER_BLOCK_SIZE;
}

// Whether a file's line goes out with its header: in lock-step, where it is there while the
// receiver decides, unless what the receiver says of earlier files is still to come before its
// verdict. With a window lines follow verdicts.
inline bool lineWithHeader(const Flow& flow) {
    return inLockStep(flow) && !(flow.features & FEATURE_DIGEST);
}

// Whether the header that makes `open` files open waits for the messages after it.
inline bool headerWithNext(const Flow& flow, size_t open) {
    return !inLockStep(flow) && !endsGroup(open);
}

// Whether the first piece of a file is read while its verdict travels: in lock-step, where the
// sender waits for nothing else.
inline bool readsFirstPieceAhead(const Flow& flow, bool hasData) {
    return inLockStep(flow) && hasData;
}

// Whether the data of every open file follows the header that makes `open` files open: a full
// window, or a large file; the receiver counts alike.
inline bool windowCloses(const Flow& flow, size_t open, uint64_t fileSize) {
    return !inLockStep(flow) && (open >= flow.window || fileSize > FLOW_LARGE_FILE);
}

// Whether a flush is due before a line of the sender's own: with a window, while files are open;
// on credit the receiver knows without one.
inline bool flushDue(const Flow& flow, size_t open) {
    return !inLockStep(flow) && !onCredit(flow) && open > 0;
}

// On credit: whether the next header (with dataBytes of a small file's data behind it) may go.
inline bool creditRoom(const SenderCredit& credit, uint64_t dataBytes) {
    SenderView view = {false, 0, true, dataBytes, false};
    return nextSenderStep(credit, view) == STEP_HEADER;
}

// On credit, what the oldest open file lets go next: nothing while its reply, or the receiver's
// word on its claim, is still to come; an accepted large file with a claim due first sends its
// marker and claim, and the word travels while the headers behind it go; otherwise it is
// finished now (its line, and an accepted large file's marker and data), before any header.
enum class OldestTurn : uint8_t { WAITS, CLAIM, FINISH };
struct OldestFile {
    bool answered;
    bool awaitsWord;
    bool largeAccepted;
    bool claimDue;
    bool claimGone;
};
inline OldestTurn oldestTurn(const OldestFile& f) {
    if (!f.answered || f.awaitsWord) return OldestTurn::WAITS;
    if (f.largeAccepted && f.claimDue && !f.claimGone) return OldestTurn::CLAIM;
    return OldestTurn::FINISH;
}

// Whether a file's data goes out with the messages after it: inside a window, where nothing
// waits for it before the sender next reads an answer. A large file's data, which closes its
// window, goes out as it is read.
inline bool dataWithNext(const Flow& flow, uint64_t fileSize) {
    return !inLockStep(flow) && fileSize <= FLOW_LARGE_FILE;
}

// How much of a control message goes out: all 20000 bytes, or with the agreed flow the part up
// to the end of its record.
inline uint16_t controlLength(const Flow& flow, size_t recordEnd) {
    return compactMessages(flow) ? uint16_t(recordEnd) : TRANSFER_BLOCK_SIZE;
}
