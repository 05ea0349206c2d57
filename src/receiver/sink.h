// Where a file's data goes: pieces written at the file's position, zeros left as holes, and the
// write-behind that writes the pieces of a large file on a worker while the next ones arrive.
#pragma once

#include <cstdint>

#include "io/transfer.h"
#include "receiver/lanes.h"

// Whether every one of length bytes is zero (none are for length 0).
bool allZero(const uint8_t* bytes, uint64_t length);

// What the pieces do to one file: written, or left as a hole when they are all zero. The first
// failure stands; later pieces are not written.
struct Writing {
    int fd;
    bool failed;
    bool holes;
};
void writePiece(Writing* w, const uint8_t* bytes, uint16_t length);
// A file's whole data of length bytes at once; zeros are left as a hole. False when it failed.
bool writeSmallFile(int fd, const uint8_t* data, uint64_t length);

// A piece handed to the worker; its bytes stay in their block until it is done.
struct PieceJob {
    Writing* writing;
    const uint8_t* bytes;
    uint16_t length;
};
constexpr int WRITE_BEHIND_BLOCKS = 5;
// A block holds a piece as it travels: on a keyed session it is received sealed and opened in
// place.
constexpr size_t WRITE_BEHIND_BLOCK_SIZE = DATA_BLOCK_SIZE + TRANSFER_TAG_SIZE;
// Copying a piece into the page cache costs about what receiving it does; written on the
// worker, it overlaps the receive of the next. With three blocks the worker waited between
// pieces whenever the thread was late with one (on a keyed session one block is always
// opening); five keep it fed (bench/README.md: the keyed file 1.03 to 1.18 times as fast).
// Without blocks (WRITE_BEHIND_BLOCKS of WRITE_BEHIND_BLOCK_SIZE bytes) every piece is written
// at once.
struct WriteBehind {
    uint8_t* blocks;
    PieceJob jobs[WRITE_BEHIND_BLOCKS];
    uint32_t numbers[WRITE_BEHIND_BLOCKS];
    bool busy[WRITE_BEHIND_BLOCKS];
    int next;
};
// Where the next piece is received: a block whose earlier write is done, or dataBlock without
// blocks.
uint8_t* nextPieceBlock(WriteBehind* w, uint8_t* dataBlock);
// The block after that one, for a piece received while the one before it still opens (only
// with blocks).
uint8_t* pieceBlockAfterNext(WriteBehind* w);
// Writes the piece, on the worker when there are blocks (bytes must be the block nextPieceBlock
// gave).
void writeBehind(WriteBehind* w, Writing* writing, const uint8_t* bytes, uint16_t length);
// A piece that is not written still takes its block's turn, so that the blocks go round in the
// order of the pieces.
void passOver(WriteBehind* w);
// Every write handed over is done: what it did to writing may be read.
void awaitWrites(WriteBehind* w);
