// The finishing ring: a complete file is made (when its data came first), written, stamped and
// named on a worker lane while the receiver takes the next one. The lanes only do that: they
// never print or send; the ledger reads what came of each file, in the order handed over.
#pragma once

#include <cstdint>

#include "io/transfer.h"
#include "receiver/lanes.h"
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
    bool saysDone;  // with FEATURE_DIGEST: the sender hears what came of it
    // A link or directory made already: no job, only its line (and count, when made) in turn.
    bool entry;
    bool entryMade;
};

// The files being finished, on the lanes in turn, reported in the order handed over.
constexpr uint32_t FINISHING_MAX = FINISHING_LANES * WORKER_QUEUE;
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

// Hands the complete file of total bytes over to a worker lane to be stamped and named; its
// target is the ring's from here on. A slot must be free (not finishingFull). With a verdict
// shown, its line is said when it is reported, in turn.
void finishOnWorker(FinishingFiles* finishing, TargetFile* target, const Offer& offer,
                    uint64_t total, bool saysDone, const char* shown = "");
// A link or directory, made already, in its turn on the ring: its line with the verdict shown,
// said when it is reported, without a job. A slot must be free.
void entryInTurn(FinishingFiles* finishing, const Offer& offer, const char* shown, bool made);
// Hands a small file whose target has no temporary file yet over with its data, received into
// the block finishingBlock gave: the worker makes the file, writes total bytes and finishes it.
// Its line, with the verdict shown, is said when it is reported.
void makeOnWorker(FinishingFiles* finishing, TargetFile* target, const Offer& offer,
                  uint64_t total, const char* shown, bool saysDone);
// Whether there are blocks for small files' data; they are had when first asked for.
bool haveFinishingBlocks(FinishingFiles* finishing);
// Whether every slot holds a file not yet reported: the oldest must be reported first.
bool finishingFull(const FinishingFiles& finishing);
// The block of the next file handed over; only after haveFinishingBlocks said there are.
uint8_t* finishingBlock(FinishingFiles* finishing);
// Whether a file is handed over and not reported.
bool finishingPending(const FinishingFiles& finishing);
// The oldest file not reported, once its worker is done with it (wait), or null when it is not
// done yet (without wait) or there is none. It counts as reported from here on.
const FinishingFile* takeOldestFinished(FinishingFiles* finishing, bool wait);
// The bytes of the files handed over with their data and not yet reported: a worker may still
// have to write them.
uint64_t bytesWaitingToBeWritten(const FinishingFiles& finishing);
// Whether a file of that name and subdirectory must wait for the files being finished: one of
// them may get the same name in the same directory. (A directory kept open closes only once
// every lane is done.)
bool finishingMayMatter(const FinishingFiles& finishing, const char* fileName,
                        const char* subdirectory);
// Whether a file system could take the two names for one.
bool namesMayMeet(const char* a, const char* b);
