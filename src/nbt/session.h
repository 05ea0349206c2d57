// The sessions of one adapter: their table, and SEND, RECEIVE, HANG UP and keep-alives on
// their TCP connections.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "nbt/readShare.h"
#include "nbt/sessionPacket.h"

constexpr int SESSION_MAX = 32;
// Bytes read ahead of what a RECEIVE asked for: small messages that arrived together are then
// taken with one call. A message part of half this or more is read straight into its buffer.
constexpr uint32_t READ_AHEAD_SIZE = 65536;
// Frames sent with hold gather here, so that a run of small messages costs one write (and the
// peer one wake-up) instead of one each; and those the socket does not take at once wait here
// while the session reads on. Its pages are touched only as far as it fills.
constexpr uint32_t SEND_AHEAD_SIZE = 262144;
constexpr uint64_t KEEPALIVE_IDLE_MS = 30000;
constexpr uint32_t TIMEOUT_UNIT_MS = 500;  // of ncb_rto and ncb_sto

enum SessionState : uint8_t {
    SESSION_FREE = 0,
    SESSION_RESERVED = 1,  // its number is taken while the session is being opened
    SESSION_OPEN = 2,
    SESSION_ENDED = 3,  // the connection failed; the number stays until HANG UP
};

// How long one RECEIVE may take for its whole message, keep-alives and all: the session's
// receive time-out, or on a session that has none, the limit on a caller that stays silent,
// whose passing ends the session.
struct ReceiveLimit {
    uint32_t ms;  // 0: none
    bool endsSession;
};

struct Session {
    // A frame sent by the caller and a keep-alive sent by the service thread never interleave.
    std::mutex sendLock;
    int fd = -1;
    uint8_t state = SESSION_FREE;  // changed under the table's lock
    uint8_t endCode = 0;           // what SEND and RECEIVE return once ended
    ReceiveLimit receiveLimit = {};
    std::atomic<uint64_t> lastSendMs{0};
    // Reading state, touched only by the thread that issues RECEIVE.
    uint8_t header[SESSION_HEADER_SIZE] = {};
    uint8_t headerHave = 0;
    uint32_t frameLeft = 0;   // bytes of the current frame not yet handed out
    bool discarding = false;  // the rest of a frame whose reception timed out is dropped
    // Allocated when the session opens; without it every read goes straight to its buffer.
    std::unique_ptr<uint8_t[]> readAhead;
    uint32_t aheadStart = 0;  // of the bytes read ahead and not yet taken
    uint32_t aheadEnd = 0;
    ReadShare readShare;
    // Frames sent with hold and not yet written, under sendLock; held tells the service thread
    // without the lock.
    std::unique_ptr<uint8_t[]> sendAhead;
    uint32_t sendHave = 0;
    std::atomic<bool> held{false};
};

struct SessionTable {
    std::mutex lock;
    Session slots[SESSION_MAX];
    int limit = 0;  // session numbers 1 to limit are in use
};

// Takes a free session number; NRC_NO_RESOURCE when all are taken.
uint8_t reserveSession(SessionTable* t, uint8_t* lsn);
void releaseSession(SessionTable* t, uint8_t lsn);
// The reserved number becomes an open session on the connected socket fd.
void openSession(SessionTable* t, uint8_t lsn, int fd, ReceiveLimit limit, uint64_t nowMs);

// One message as one frame; NRC_TIMED_OUT ends the session. A frame sent with hold waits in
// the session's send buffer for the frames after it: it goes out with the next frame sent
// without hold or the one that does not fit beside it, before a RECEIVE on the session reads
// from the connection, at HANG UP, and at the latest at the service's next tick. A write of held
// frames that fails ends the session; the next SEND or RECEIVE says so.
uint8_t sendMessage(SessionTable* t, uint8_t lsn, const void* data, uint16_t length,
                    bool hold = false);
// One frame into the buffer: NRC_INCOMPLETE when it did not fit (the rest comes next time),
// NRC_TIMED_OUT when nothing or only part of a frame came within the session's receive limit,
// which counts from the start of the RECEIVE: a peer that drips its message or sends only
// keep-alives does not hold it longer. A frame cut by the time-out is dropped whole (its rest
// is read and discarded by the next RECEIVE), so the next RECEIVE starts with the next message
// and the two sides never fall out of step; a header cut by it is kept and completed. A limit
// that ends the session leaves it ended with NRC_TIMED_OUT.
uint8_t receiveMessage(SessionTable* t, uint8_t lsn, void* buffer, uint16_t capacity,
                       uint16_t* length);
uint8_t hangUpSession(SessionTable* t, uint8_t lsn);

// Pushes out frames held on every open session. Sends a KEEP ALIVE on every open session that
// sent nothing for KEEPALIVE_IDLE_MS, unless a frame is being written to it or unsent data
// waits on it.
void tickKeepAlives(SessionTable* t, uint64_t nowMs);
// Closes every session (adapter reset or process end).
void closeAllSessions(SessionTable* t);
