// The data phase of an accepted file: the claim on what the receiver holds of it, when its
// reply named something, then its data in one loop, in chunks with their digests when agreed.
#pragma once

#include <cstdint>

#include "sender/sending.h"

// A receiver waits NETBIOS_RECEIVE_LIMIT (120 seconds unless set) for the claim that opens the
// data phase of a file it holds in whole or in part; a file that takes longer to digest is sent
// without one.
constexpr uint64_t SENDER_DIGEST_MS = 60000;

// How a file's data phase ended.
enum class DataEnd : uint8_t {
    SENT,     // its data went: the ledger counts it, or awaits its outcome
    HELD,     // the receiver's candidate is the file: nothing went, its outcome is awaited
    REFUSED,  // a candidate that cannot be replaced: refused, its line said
    BROKEN,   // the session failed it, said; nothing more can follow on it
};

// The data phase of the oldest open file, accepted: its verdict shown when its data begins to
// move, its progress, and whether it grew.
DataEnd sendData(Sending* sending, OutgoingFile* file);

// On credit, a small file's one message, its bytes and their digest, read into block (of
// DATA_BLOCK_SIZE bytes) before its header goes: its length. A file that cannot be read to its
// size gets file->readBroke; one that grew, file->grew.
uint16_t readSmallFile(OutgoingFile* file, uint8_t* block);
// On credit, the marker that says an accepted large file's data (or its claim) follows, from
// byte from on: the SEND's code.
uint8_t sendMarker(Sending* sending, const OutgoingFile& file, uint64_t from);
// On credit, an accepted large file's marker and its claim once its verdict is in, so that the
// receiver's word on the claim travels while the headers behind it go. False after a failure
// (said, the file closed).
bool sendMarkerAndClaim(Sending* sending, OutgoingFile* file);

// A file is sent exactly as long as its header said. At its end one byte more is asked for, so
// that a file that grew since (a log being written, a file under /proc that says it is empty)
// is found out: askFor is how much to read of a piece of at most pieceSize bytes with left to
// go, and keepDeclared cuts what came to what is due, setting *grew when there was more.
inline uint32_t askFor(uint32_t pieceSize, uint64_t left) {
    return left <= pieceSize ? uint32_t(left) + 1 : pieceSize;
}
inline uint32_t keepDeclared(uint32_t got, uint64_t left, bool* grew) {
    if (got <= left) return got;
    *grew = true;
    return uint32_t(left);
}
