// On credit, a small file behind a large one whose data is still to come: its data goes into a
// block of its own, and a lane makes its temporary file and writes it while the file waits for
// its turn; it is stamped and named in its turn on the finishing ring.
#pragma once

#include <cstdint>

#include "platform/targetFiles.h"
#include "receiver/arrival.h"

// Files being made at once: their blocks are the memory it costs (4 x 16 KiB); the fifth waits
// for the first to be written.
constexpr uint32_t AHEAD_SLOTS = 4;
struct AheadSlot {
    // The lane's while it works; the receiver's thread reads them only after waiting for it.
    TempFile temp;
    bool made;
    bool written;
    // Set before the job goes.
    const uint8_t* data;
    uint64_t size;
    uint32_t job;
    Arrival* arrival;  // whose target takes what came of it, or null once collected
};
struct MakingAhead {
    AheadSlot slots[AHEAD_SLOTS];
    uint8_t* blocks;  // AHEAD_SLOTS of LATER_BLOCK_SIZE bytes, had when first asked for
    uint32_t next;
};

// The block that the next file's data may be received into, or null without memory; its slot
// is free from here on (what came of its last file collected).
uint8_t* aheadBlock(MakingAhead* ahead);
// Hands the file over to be made and written from the block aheadBlock gave, size bytes; its
// temporary file, made or not, comes back into its target through collectAhead.
void makeAhead(MakingAhead* ahead, Arrival* a, uint64_t size);
// What came of the file handed over, once the lane is done with it: its temporary file in its
// target, and a->taken not written when it could not be made or written. Nothing when it was not
// handed over.
void collectAhead(MakingAhead* ahead, Arrival* a);
void releaseMakingAhead(MakingAhead* ahead);
