// Making and writing small files on a lane while they wait for their turn.
#include "receiver/makingAhead.h"

#include <cstdlib>

#include "platform/osError.h"
#include "platform/worker.h"
#include "receiver/finishing.h"
#include "receiver/handover.h"
#include "receiver/lanes.h"
#include "receiver/sink.h"

namespace {

// Runs on the lane and leaves its outcome in the slot. Writing is tried only once the file was
// made, so written implies made.
void makeJob(void* context) {
    AheadSlot& s = *static_cast<AheadSlot*>(context);
    s.made = osCreateTempFile(s.temp.dirFd, &s.temp) == OS_OK;
    s.written = s.made && writeSmallFile(s.temp.fd, s.data, s.size);
}

// A slot without an arrival is already collected, so calling this twice does no harm. The wait
// comes first because the lane may still be changing temp and written.
void collectSlot(AheadSlot* s) {
    Arrival* a = s->arrival;
    if (!a) return;
    osAwaitWorkerJob(s->job, MAKING_LANE);
    handOverTempFile(&s->temp, &a->target.temp);
    if (!s->written) a->taken.result = DataResult::notWritten;
    s->arrival = nullptr;
    a->ahead = 0;
}

}  // namespace

uint8_t* aheadBlock(MakingAhead* ahead) {
    if (!ahead->blocks)
        ahead->blocks = static_cast<uint8_t*>(malloc(size_t(AHEAD_SLOTS) * LATER_BLOCK_SIZE));
    if (!ahead->blocks) return nullptr;
    // Only makeAhead advances next, so both functions pick the same slot: next 5 gives slot 1.
    uint32_t at = ahead->next % AHEAD_SLOTS;
    collectSlot(&ahead->slots[at]);
    return ahead->blocks + size_t(at) * LATER_BLOCK_SIZE;
}

void makeAhead(MakingAhead* ahead, Arrival* a, uint64_t size) {
    uint32_t at = ahead->next++ % AHEAD_SLOTS;
    AheadSlot& s = ahead->slots[at];
    s.temp = a->target.temp;
    s.made = false;
    s.written = false;
    s.data = ahead->blocks + size_t(at) * LATER_BLOCK_SIZE;
    s.size = size;
    s.arrival = a;
    // Kept plus one so that 0 can mean not handed over: slot 3 is stored as 4.
    a->ahead = uint8_t(at + 1);
    s.job = osRunOnWorker(makeJob, &s, MAKING_LANE);
}

void collectAhead(MakingAhead* ahead, Arrival* a) {
    if (a->ahead) collectSlot(&ahead->slots[a->ahead - 1]);
}

void releaseMakingAhead(MakingAhead* ahead) {
    // The lane reads from the blocks, so each job must be over before they are freed.
    for (AheadSlot& s : ahead->slots) collectSlot(&s);
    free(ahead->blocks);
    ahead->blocks = nullptr;
}
