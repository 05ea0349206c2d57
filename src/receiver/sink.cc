// Piece writes, holes and the write-behind.
#include "receiver/sink.h"

#include <cstring>

#include "platform/fileInfo.h"
#include "platform/osError.h"
#include "platform/worker.h"
#include "protocol/flow.h"

namespace {

void writePieceJob(void* context) {
    PieceJob& p = *static_cast<PieceJob*>(context);
    writePiece(p.writing, p.bytes, p.length);
}

// The worker may still be reading the block's bytes and its job, so its last write is awaited
// first; with busy cleared, asking again for the same block costs no second wait.
uint8_t* freeBlock(WriteBehind* w, int i) {
    if (w->busy[i]) osAwaitWorkerJob(w->numbers[i], WRITE_BEHIND_LANE);
    w->busy[i] = false;
    return w->blocks + size_t(i) * WRITE_BEHIND_BLOCK_SIZE;
}

}  // namespace

bool allZero(const uint8_t* bytes, uint64_t length) {
    // A zero first byte and every byte equal to its neighbour make all zero; length 1 compares
    // nothing more.
    return length > 0 && bytes[0] == 0 && memcmp(bytes, bytes + 1, size_t(length) - 1u) == 0;
}

void writePiece(Writing* w, const uint8_t* bytes, uint16_t length) {
    if (w->failed) return;
    if (allZero(bytes, length)) {
        // Zeros are left as a hole: a sparse file arrives sparse, and costs no writing.
        w->holes = true;
        w->failed = osSkipZeros(w->fd, length) != OS_OK;
    } else {
        uint32_t count = 0;
        w->failed = osWrite(w->fd, bytes, length, &count) != 0 || count != length;
    }
}

bool writeSmallFile(int fd, const uint8_t* data, uint64_t length) {
    if (length == 0) return true;
    if (allZero(data, length)) return osSetFileSize(fd, length) == OS_OK;
    uint32_t count = 0;
    // A length of 2^32 or more is cut by the cast, so count cannot match it and the result is
    // false.
    return osWrite(fd, data, uint32_t(length), &count) == 0 && count == length;
}

uint8_t* nextPieceBlock(WriteBehind* w, uint8_t* dataBlock) {
    // next stays put here: only writeBehind or passOver moves it on.
    return w->blocks ? freeBlock(w, w->next) : dataBlock;
}

uint8_t* pieceBlockAfterNext(WriteBehind* w) {
    // Wraps round: with next at 4 this is block 0.
    return freeBlock(w, (w->next + 1) % WRITE_BEHIND_BLOCKS);
}

void passOver(WriteBehind* w) {
    if (w->blocks) w->next = (w->next + 1) % WRITE_BEHIND_BLOCKS;
}

void writeBehind(WriteBehind* w, Writing* writing, const uint8_t* bytes, uint16_t length) {
    if (!w->blocks) {
        writePiece(writing, bytes, length);
        return;
    }
    // The worker gets a pointer to this slot, so the job must outlive the call; nextPieceBlock's
    // wait made the slot free to overwrite.
    w->jobs[w->next] = PieceJob{writing, bytes, length};
    w->numbers[w->next] = osRunOnWorker(writePieceJob, &w->jobs[w->next], WRITE_BEHIND_LANE);
    w->busy[w->next] = true;
    w->next = (w->next + 1) % WRITE_BEHIND_BLOCKS;
}

void awaitWrites(WriteBehind* w) {
    for (int i = 0; i < WRITE_BEHIND_BLOCKS; ++i) {
        if (w->busy[i]) osAwaitWorkerJob(w->numbers[i], WRITE_BEHIND_LANE);
        w->busy[i] = false;
    }
}
