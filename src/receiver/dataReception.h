// Receiving an accepted file's data and finishing the file.
#pragma once

#include <cstdint>

#include "platform/fileInfo.h"
#include "protocol/transfer.h"
#include "receiver/targetPrep.h"

// The complete file being finished on the worker thread, and what came of each step; the worker
// writes the results, the receiver's thread reads them only after waiting for it.
struct FinishingFile {
    bool pending;  // handed over and not yet reported
    TargetFile target;
    FileStatus status;
    bool extended;  // the stamp to the nanosecond and the permission bits are the sender's
    uint64_t total;
    char subdirectory[EXT_DIRECTORY_MAX + 1];
    int timesResult;
    int attributesResult;
    bool committed;
    Transfer* doneTo;  // with FEATURE_DIGEST: the transfer that sends its outcome
};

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
// attributes and name on the worker thread (as finishing) while the receiver goes on.
void finishReceived(FinishingFile* finishing, TargetFile* target, const Offer& offer,
                    const DataOutcome& data);

// Both of the above; finishing must have been reported before.
void receiveAndFinish(const Transfer* transfer, FinishingFile* finishing, TargetFile* target,
                      const Offer& offer);
// Hands the complete file of total bytes over to the worker thread to be finished, as
// receiveAndFinish does; with doneTo, reporting it gives its outcome to that transfer's done
// messages.
void finishOnWorker(FinishingFile* finishing, TargetFile* target, const Offer& offer,
                    uint64_t total, Transfer* doneTo);
// Whether a file of that name and subdirectory must wait for the file being finished: another
// directory (the one kept open may close), or a name that may be the same.
bool finishingMayMatter(const FinishingFile& finishing, const char* fileName,
                        const char* subdirectory);
// Waits for the file being finished and reports it: 16 for a stamp or attributes not set, 48
// when it could not get its name, else counted in totals; then its outcome is held for the next
// done message when one is due. Nothing when no file is being finished; before anything else
// is shown, and before anything else is said to the sender.
void reportFinishedFile(FinishingFile* finishing, TransferTotals* totals);
