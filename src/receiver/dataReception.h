// Receiving an accepted file's data and finishing the file.
#pragma once

#include <cstdint>

#include "platform/fileInfo.h"
#include "platform/worker.h"
#include "io/transfer.h"
#include "receiver/targetPrep.h"

// A complete file being finished on a worker lane, and what came of each step; the worker
// writes the results, the receiver's thread reads them only after waiting for it. A small file
// whose data came in one message may be handed over with its data and no temporary file yet:
// the worker then makes the file and writes it too, and its line is shown when it is reported.
struct FinishingFile {
    uint32_t job;  // on lane
    int lane;
    TargetFile target;
    Offer offer;
    uint64_t total;
    uint8_t* data;   // the data still to be written, or null
    char shown[96];  // the verdict of a line still to be shown, or ""
    bool made;       // a temporary file was there, or was made
    bool written;
    int timesResult;
    int attributesResult;
    bool committed;
    Transfer* doneTo;  // with FEATURE_DIGEST: the transfer that sends its outcome
};

// The files being finished, on the lanes in turn, reported in the order handed over.
constexpr uint32_t FINISHING_MAX = WORKER_LANES * WORKER_QUEUE;
// A small file's data, made and written on a worker: at most this much, plus its digest.
constexpr uint32_t LATER_FILE_MAX = 16384;
constexpr uint32_t LATER_BLOCK_SIZE = LATER_FILE_MAX + DIGEST_SIZE;
struct FinishingFiles {
    FinishingFile slots[FINISHING_MAX];
    // A block of LATER_BLOCK_SIZE bytes a slot, for data a worker writes; null until had.
    uint8_t* blocks;
    // WRITE_BEHIND_BLOCKS of DATA_BLOCK_SIZE bytes, for a large file's pieces being written on a
    // worker while the next ones arrive; null until had.
    uint8_t* writeBlocks;
    uint64_t handed;    // files handed over
    uint64_t reported;  // of them, those reported
};
void releaseFinishingFiles(FinishingFiles* finishing);

// What came of a file's data messages.
enum DataResult { DATA_WHOLE, DATA_RECEIVE_FAILED, DATA_WRITE_FAILED, DATA_STOPPED };
struct DataOutcome {
    int result;
    uint8_t rc;      // of the RECEIVE that failed
    uint64_t total;  // bytes that arrived
};

// Receives data messages until fileSize bytes have arrived, writing each to the target. After a
// failed write the rest of the file's data is still read and dropped, so that the transfer
// stays in step. Says nothing of a failure: finishReceived does.
DataOutcome receiveFileData(const Transfer* transfer, int fd, uint64_t fileSize);
// Reports a failure of the data and removes the incomplete file; a whole one gets its stamp,
// attributes and name on a worker lane (as finishing) while the receiver goes on.
void finishReceived(FinishingFiles* finishing, TargetFile* target, const Offer& offer,
                    const DataOutcome& data);

// Both of the above; finishing must have been reported before.
void receiveAndFinish(const Transfer* transfer, FinishingFiles* finishing, TargetFile* target,
                      const Offer& offer);
// Hands the complete file of total bytes over to a worker lane to be finished, as
// receiveAndFinish does; with doneTo, reporting it gives its outcome to that transfer's done
// messages. Every file handed over before must have been reported.
void finishOnWorker(FinishingFiles* finishing, TargetFile* target, const Offer& offer,
                    uint64_t total, Transfer* doneTo);
// Whether there are blocks for small files' data; they are had when first asked for.
bool haveFinishingBlocks(FinishingFiles* finishing);
// The block into which the next small file's data may be received, to be handed over with it;
// a file handed over before is reported first when every slot is taken. Only after
// haveFinishingBlocks said there are.
uint8_t* nextFinishingBlock(FinishingFiles* finishing, TransferTotals* totals);
// Hands a small file whose target has no temporary file yet over with its data, received into
// the block nextFinishingBlock gave: the worker makes the file, writes total bytes and
// finishes it. Its line, with the verdict shown, follows those of the files before it, when it
// is reported.
void makeOnWorker(FinishingFiles* finishing, TargetFile* target, const Offer& offer, uint64_t total,
                  const char* shown, Transfer* doneTo);
// The bytes of the files handed over with their data and not yet reported: a worker may still
// have to write them.
uint64_t bytesWaitingToBeWritten(const FinishingFiles& finishing);
// Whether a file of that name and subdirectory must wait for the files being finished: another
// directory (the one kept open may close), or a name that may be the same.
bool finishingMayMatter(const FinishingFiles& finishing, const char* fileName,
                        const char* subdirectory);
// Waits for the files being finished and reports them in turn: a line still to be shown first,
// then 16 for a stamp or attributes not set, 48 when it could not get its name, else counted in
// totals; then its outcome is held for the next done message when one is due. Nothing when no
// file is being finished; before anything else is shown, and before anything else is said to
// the sender.
void reportFinishedFile(FinishingFiles* finishing, TransferTotals* totals);
// The same for those done already, without waiting: the oldest first, up to one not done.
void reportFinishedInTurn(FinishingFiles* finishing, TransferTotals* totals);

// The file's line and the verdict after it, in one message where they fit in one. A plain
// header's subdirectory is shown as the wire has it, "\\" between names; an extended one's as
// Linux holds it, "/" between names, since a "\\" may be part of a name there.
// An acceptance shown before the file's data (whenDataHasMoved) is written once it has moved
// (printWhenFileEnds).
void showReceived(const Offer& offer, const char* verdict, bool whenDataHasMoved = false);
