// One file on its way in, from its header to its report: what was offered, what the receiver
// answered and prepared, and the plan that its completion follows.
#pragma once

#include <cstdint>

#include "protocol/flow.h"
#include "protocol/statusText.h"
#include "receiver/dataIn.h"
#include "receiver/knownContent.h"
#include "receiver/targetPrep.h"

// How a file is completed once its data is due, decided once, after its reply.
enum class Completion : uint8_t {
    entry,      // a link or directory, made already: its line and count
    refused,    // no data comes: its line, and where and why the system refused it
    madeLater,  // one message with its digest, into a block of its own; a worker makes the file
    takenFirst,  // one data message, received before the files before it are reported, while
                 // the one before gets its name on the worker
    streamed,    // the files before it reported, its line, then its data (after the sender's
                 // claim, when the reply said what the receiver holds)
    cameFirst,   // on credit, a small file the target may hold: its one message was read into
                 // the transfer's data block before its reply, to compare it with the target
    takenBehind,  // on credit, a small file behind a large one whose data is still to come: its
                  // data went into its temporary file when it came, and waits there for its turn
};
struct Plan {
    Completion how;
    bool digests;  // every chunk is checked, and the sender hears what came of the file
};

struct Arrival {
    Offer offer;
    uint8_t verdict;
    TargetFile target;
    KnownContent known;     // what the reply said the receiver holds of it
    TargetProblem problem;  // where and why the system refused it, when it did
    uint8_t entry;          // EntryType: a link or directory, made already, has no data
    Plan plan;
    bool cameFirst;   // its data came before its reply (Completion::cameFirst)
    bool cameWhole;   // and matched its digest
    bool cameSame;    // and is what the target holds: nothing is written
    // On credit: its header's number; whether a large file ahead of it still waits for its data
    // (then its own data, when small, is taken at once and reported in its turn); for a large
    // accepted file, whether its claim came, and where its data is to start.
    uint32_t number;
    bool behind;
    DataOutcome taken;
    bool claimTaken;
    uint8_t word;  // the receiver's word on the claim, when data follows it
    uint64_t dataFrom;
    uint8_t ahead;  // while a lane makes it behind a large one: 1 + its slot (makingAhead.h)
};

// Whether the verdict lets the file's data come.
inline bool accepted(uint8_t verdict) {
    return verdict == ST_FILE_COPIED || verdict == ST_FILE_REPLACED;
}

// The plan of a file from its verdict, what the receiver holds of it and the flow from its
// reply on. Pure.
Plan planFor(const Arrival& arrival, const Flow& flow);
