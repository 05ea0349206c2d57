// One transfer on a NetBIOS session: where its messages go, the blocks they pass through, and
// what it copied. The driver makes it from the settings and lends it to the session.
#pragma once

#include <cstdint>

#include "protocol/extension.h"
#include "protocol/flow.h"

struct KeyedUse;

struct TransferTotals {
    // Wider than the original 32 bits so that transfers of 2 GiB and more count right.
    long filesCopied;
    long bytesCopied;
    // Between extended peers: files that the target held already, and so were not sent.
    long filesUnchanged;
    long bytesUnchanged;
    // Links and directories made as entries between extended peers, and entries that were not
    // sent at all (special files; links and empty directories a receiver cannot take).
    long entriesMade;
    long entriesSkipped;
};

// Where a transfer's messages go instead of its NetBIOS session: a script of a peer's messages in
// the tests and the fuzz targets. Both return a NetBIOS return code.
struct MessageLink {
    void* context;
    uint8_t (*send)(void* context, const uint8_t* bytes, uint16_t length, bool withNext);
    uint8_t (*receive)(void* context, uint8_t* buffer, uint16_t capacity, uint16_t* length);
};

struct Transfer {
    uint8_t adapter;
    uint8_t session;  // the open session's number, 0 while there is none
    // Every reply and every control message passes through block; a sender also makes its
    // next header in headerBlock while a verdict is awaited. TRANSFER_BLOCK_SIZE bytes each.
    // File data goes through dataBlock, of DATA_BLOCK_SIZE bytes.
    uint8_t* block;
    uint8_t* headerBlock;
    uint8_t* dataBlock;
    TransferTotals totals;
    Flow flow;  // LOCK_STEP when a session begins
    // A receiver's outcomes not yet sent: they go out in one done message before its next
    // answer to the sender.
    DoneOutcomes unsentDones;
    // Null for the session's NetBIOS commands, which is what the driver makes.
    const MessageLink* link = nullptr;
    // With /K: the key file, and once a session's handshake has checked, the sealing of every
    // message both ways (io/keyedUse.h). Null for the open transfer.
    KeyedUse* keyed = nullptr;
    // Outcomes a receiver has sent in done messages: the credit flow settles files by them.
    uint32_t outcomesSent = 0;
};

// What SEND and RECEIVE return, beyond the NetBIOS codes, on a keyed session: a message that did
// not open (changed, dropped, repeated or moved on the way), or one that cannot be sealed. Either
// ends the session at once: it is hung up, and nothing more is sealed or opened on it.
constexpr uint8_t TRANSFER_NOT_AUTHENTIC = 0xF0;
constexpr uint8_t TRANSFER_NOT_SEALED = 0xF1;

// SEND and RECEIVE on the transfer's session (or its link); the NetBIOS return code. Once a
// keyed session's handshake has checked, every message is sealed on its way out and opened on
// its way in. A message sent
// withNext waits for the ones after it and goes out with them, at the latest when the session
// next waits for the peer: a window's small messages then cost each side one wake-up for many.
uint8_t transferSend(const Transfer* transfer, const uint8_t* bytes, uint16_t length,
                     bool withNext = false);
uint8_t transferReceive(const Transfer* transfer, uint8_t* buffer, uint16_t capacity,
                        uint16_t* length);

// A keyed session's tag behind every message, room a buffer must have beyond the plain bytes.
constexpr uint16_t TRANSFER_TAG_SIZE = 16;
// Whether the transfer's messages are sealed now, so that they may be opened off the thread.
bool transferSealed(const Transfer* transfer);
// The plain length a sealed message of sealedLength bytes has once it opened.
uint16_t openedLength(uint16_t sealedLength);
// RECEIVE of a sealed message as it travels, into buffer with room for capacity plain bytes and
// the tag; nothing of it may be used, written or counted before a CipherJob has opened it. A
// message longer than capacity cannot be opened whole (NRC_INCOMPLETE): the caller ends the
// session with transferEndSealed once no message is opening.
uint8_t transferReceiveSealed(const Transfer* transfer, uint8_t* buffer, uint16_t capacity,
                              uint16_t* sealedLength);
// Ends a keyed session at once, as a message that does not open ends it (nothing more is sealed
// or opened, and it is hung up); returns rc.
uint8_t transferEndSealed(const Transfer* transfer, uint8_t rc);

// SEND of a message that a CipherJob sealed, as it is.
uint8_t transferSendSealed(const Transfer* transfer, const uint8_t* sealed, uint16_t length,
                           bool withNext = false);

// Whether a machine busy with other work keeps a cipher lane from running in time: sampled over
// SAMPLE_AWAITS awaits at a time by how often the system took a processor from the process.
// Where it has them to itself that is about once in forty awaits, but for a burst of one or
// more an await while a file's data starts; on a busy machine it is one or more an await all
// along. There a lane is not run when its job is due, and its looking for the next job takes
// what the session's threads need: every hand-over then costs the caller a wait. So after the
// first samples, one taken an await over two samples in a row says so.
constexpr uint16_t SAMPLE_AWAITS = 32;
struct LaneWatch {
    uint16_t awaits;  // in this sample
    uint64_t takenBefore;
    uint8_t samples;
    bool wasBusy;  // the sample before
    bool behind;
};
// One sample's end, with the processors taken during it.
void endLaneSample(LaneWatch* watch, uint64_t taken);

// A message sealed or opened in place on a worker lane while the session's thread does the I/O
// of the one before or after it. From handOverCipher to awaitCipher the lane alone holds the
// direction; a direction's messages are handed over in the order they travel, so its counter
// runs as when each is sealed or opened on the thread.
struct CipherJob {
    const Transfer* transfer;
    int lane;
    bool seals;  // the sender's data, sealed; else the receiver's, opened
    uint8_t* bytes;
    uint16_t length;
    int status;
    size_t done;  // the length it has now
    uint32_t number;
    bool busy;
    bool onLane;  // this one went to the lane; otherwise it was done on the thread
    LaneWatch watch;
    // The caller's choice once the lane fell behind (cipherLaneBehind) and none of the
    // direction's jobs is out: from then on each one is done at its hand-over, on the thread.
    bool onThread;
};
// Seals length plain bytes (bytes has room for the tag too), or opens a sealed message of
// length bytes, in place.
void handOverCipher(CipherJob* job, uint8_t* bytes, uint16_t length);
// Whether the machine is too busy for the job's lane to keep up: the caller then sets onThread
// once none of the direction's jobs is out, and does the rest itself.
bool cipherLaneBehind(const CipherJob& job);
// 0 and the message's new length once it is sealed or opened (0 at once when nothing was
// handed over). TRANSFER_NOT_SEALED or TRANSFER_NOT_AUTHENTIC when it failed, a message that
// did not open wiped: the direction has ended, and the caller ends the session with
// transferEndSealed once no other job of it is handed over.
uint8_t awaitCipher(CipherJob* job, uint16_t* length);
