// SEND, RECEIVE, HANG UP and keep-alives on the sessions of one adapter.
#include "nbt/session.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "nbt/nbtSocket.h"
#include "platform/threadPlan.h"
#include "netbios/ncb.h"

namespace {

constexpr size_t DISCARD_CHUNK = 512;
constexpr int HANG_UP_DRAIN_READS = 16;

// The session behind a number, or null when the number is not one of an open or ended
// session; *ended gets the end code of an ended one.
Session* findSession(SessionTable* t, uint8_t lsn, uint8_t* ended) {
    std::lock_guard<std::mutex> g(t->lock);
    if (lsn == 0 || lsn > t->limit) return nullptr;
    Session* s = &t->slots[lsn - 1];
    if (s->state != SESSION_OPEN && s->state != SESSION_ENDED) return nullptr;
    *ended = s->state == SESSION_ENDED ? s->endCode : uint8_t(NRC_GOOD);
    return s;
}

// The connection is no longer usable; the caller's thread closes it at HANG UP. The first
// cause is the one told.
uint8_t endSession(SessionTable* t, Session* s, uint8_t code) {
    std::lock_guard<std::mutex> g(t->lock);
    if (s->state == SESSION_ENDED) return s->endCode;
    s->state = SESSION_ENDED;
    s->endCode = code;
    shutdown(s->fd, SHUT_RDWR);
    return code;
}

// A blocking write whose wait runs out after part of a frame went out returns that part, and
// the next write would wait the whole time-out again, so a peer that stopped reading could
// hold a SEND for several time-outs. The rest of the frame gets only what is left of the
// SEND's time-out; false when nothing is left. *limit is the socket's own, read once.
bool shortenSendWait(int fd, uint64_t startedMs, timeval* limit, bool* shortened) {
    socklen_t len = sizeof *limit;
    if (!*shortened && getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, limit, &len) != 0) return true;
    uint64_t limitMs = uint64_t(limit->tv_sec) * 1000 + uint64_t(limit->tv_usec) / 1000;
    if (limitMs == 0) return true;  // no time-out
    *shortened = true;
    uint64_t spent = monotonicMs() - startedMs;
    if (spent >= limitMs) return false;
    uint64_t left = limitMs - spent;
    timeval tv = {time_t(left / 1000), suseconds_t(left % 1000 * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return true;
}

enum ReadOutcome { READ_DONE, READ_TIMED_OUT, READ_CLOSED, READ_FAILED };

// Bounds the next blocking read by what is left until the deadline (0: none); false when
// nothing is left.
bool waitUntil(int fd, uint64_t deadlineMs) {
    if (deadlineMs == 0) return true;
    uint64_t now = monotonicMs();
    if (now >= deadlineMs) return false;
    uint64_t left = deadlineMs - now;
    timeval tv = {time_t(left / 1000), suseconds_t(left % 1000 * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return true;
}

// Writes the frames of m whole under the session's send lock; a partial write takes further
// calls within what is left of the SEND's time-out. NRC_GOOD, or the code the session ended
// with.
uint8_t writeFrames(SessionTable* t, Session* s, msghdr* m) {
    uint64_t startedMs = monotonicMs();
    timeval limit = {};
    bool shortened = false;
    uint8_t rc = NRC_GOOD;
    while (m->msg_iovlen > 0) {
        ssize_t sent = sendmsg(s->fd, m, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Part of the frame may be out: the peer could not find the next frame.
                endSession(t, s, NRC_SESSION_ABORTED);
                rc = NRC_TIMED_OUT;
            } else {
                rc = endSession(t, s, errno == EPIPE ? NRC_SESSION_CLOSED : NRC_SESSION_ABORTED);
            }
            break;
        }
        // Only a partial write takes a second call: step past what went out.
        size_t done = size_t(sent);
        while (m->msg_iovlen > 0 && done >= m->msg_iov->iov_len) {
            done -= m->msg_iov->iov_len;
            ++m->msg_iov;
            --m->msg_iovlen;
        }
        if (m->msg_iovlen > 0) {
            m->msg_iov->iov_base = static_cast<uint8_t*>(m->msg_iov->iov_base) + done;
            m->msg_iov->iov_len -= done;
            if (!shortenSendWait(s->fd, startedMs, &limit, &shortened)) {
                endSession(t, s, NRC_SESSION_ABORTED);
                rc = NRC_TIMED_OUT;
                break;
            }
        }
    }
    if (shortened) setsockopt(s->fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (rc == NRC_GOOD) s->lastSendMs.store(monotonicMs(), std::memory_order_relaxed);
    return rc;
}

// The held frames, then up to two more iovecs of one frame, in one write; under the send lock.
uint8_t writeWithHeld(SessionTable* t, Session* s, const iovec* frame, int frameParts) {
    iovec iov[3];
    int n = 0;
    if (s->sendHave > 0) iov[n++] = {s->sendAhead.get(), s->sendHave};
    for (int i = 0; i < frameParts; ++i)
        if (frame[i].iov_len > 0) iov[n++] = frame[i];
    s->sendHave = 0;
    s->held.store(false, std::memory_order_relaxed);
    if (n == 0) return NRC_GOOD;
    msghdr m = {};
    m.msg_iov = iov;
    m.msg_iovlen = size_t(n);
    return writeFrames(t, s, &m);
}

// Writes what the socket takes now of the held frames, keeping the rest; under the send lock.
// 0, or the errno that ended the connection.
int pushWhatGoes(Session* s, uint64_t nowMs) {
    ssize_t sent = send(s->fd, s->sendAhead.get(), s->sendHave, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : errno;
    uint8_t* ahead = s->sendAhead.get();
    memmove(ahead, ahead + sent, s->sendHave - size_t(sent));
    s->sendHave -= uint32_t(sent);
    s->held.store(s->sendHave > 0, std::memory_order_relaxed);
    s->lastSendMs.store(nowMs, std::memory_order_relaxed);
    return 0;
}

// What was sent with hold goes out before anything waits for the peer's answer, as far as the
// socket takes it without waiting: a side that waited here for a peer busy sending to it, which
// waits in turn for it to read, would hold both. The rest goes while the read waits (see
// waitToRead). False when that write ended the session.
bool pushHeld(SessionTable* t, Session* s) {
    if (!s->held.load(std::memory_order_relaxed)) return true;
    std::lock_guard<std::mutex> g(s->sendLock);
    int failed = pushWhatGoes(s, monotonicMs());
    if (failed == 0) return true;
    endSession(t, s, failed == EPIPE ? NRC_SESSION_CLOSED : NRC_SESSION_ABORTED);
    return false;
}

// Until bytes may be read: while frames are held that the socket did not take, it also waits
// for room to write them. False when the deadline (0: none) passed first.
bool waitToRead(SessionTable* t, Session* s, uint64_t deadlineMs, bool* failed) {
    while (s->held.load(std::memory_order_relaxed)) {
        int wait = -1;
        if (deadlineMs != 0) {
            uint64_t now = monotonicMs();
            if (now >= deadlineMs) return false;
            wait = int(std::min<uint64_t>(deadlineMs - now, 60000));
        }
        pollfd p = {s->fd, POLLIN | POLLOUT, 0};
        int ready = poll(&p, 1, wait);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && (p.revents & ~POLLOUT) != 0) break;  // bytes, or the end, to read
        if (ready > 0 && !pushHeld(t, s)) {
            *failed = true;
            return true;
        }
    }
    return waitUntil(s->fd, deadlineMs);
}

// From the service thread, which holds the table's lock and never waits on a peer: what does
// not go now goes at the next tick.
void pushHeldWithoutWaiting(Session* s, uint64_t nowMs) {
    int failed = pushWhatGoes(s, nowMs);
    if (failed == 0) return;
    s->state = SESSION_ENDED;
    s->endCode = failed == EPIPE ? NRC_SESSION_CLOSED : NRC_SESSION_ABORTED;
    shutdown(s->fd, SHUT_RDWR);
}

// readFull's reads, looking until spinEnd (0: not at all) for the first bytes.
ReadOutcome readSome(SessionTable* t, Session* s, uint8_t* p, size_t n, uint64_t deadlineMs,
                     size_t* got, uint64_t spinEnd) {
    while (*got < n) {
        if (s->aheadStart < s->aheadEnd) {
            size_t take = std::min<size_t>(n - *got, s->aheadEnd - s->aheadStart);
            memcpy(p + *got, s->readAhead.get() + s->aheadStart, take);
            s->aheadStart += uint32_t(take);
            *got += take;
            continue;
        }
        if (!pushHeld(t, s)) return READ_FAILED;
        bool spinning = spinEnd != 0 && monotonicUs() < spinEnd;
        bool failed = false;
        if (!spinning && !waitToRead(t, s, deadlineMs, &failed)) return READ_TIMED_OUT;
        if (failed) return READ_FAILED;
        bool direct = !s->readAhead || n - *got >= READ_AHEAD_SIZE / 2;
        ssize_t r =
            direct ? recv(s->fd, p + *got, n - *got, spinning ? MSG_DONTWAIT : MSG_WAITALL)
                   : recv(s->fd, s->readAhead.get(), READ_AHEAD_SIZE, spinning ? MSG_DONTWAIT : 0);
        if (r > 0) {
            if (direct) {
                *got += size_t(r);
            } else {
                s->aheadStart = 0;
                s->aheadEnd = uint32_t(r);
            }
            spinEnd = 0;
        } else if (r == 0) {
            return READ_CLOSED;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!spinning && deadlineMs == 0) return READ_TIMED_OUT;
        } else if (errno != EINTR) {
            return READ_FAILED;
        }
    }
    return READ_DONE;
}

// Reads up to n bytes by the deadline; *got tells how many came before the outcome. Bytes read
// ahead come first; a short want is read through the read-ahead buffer, taking whatever more
// has arrived. Until the first bytes come it may look without waiting for a short while: a
// message and its answer go back and forth for every file, and sleeping in the kernel and being
// woken again costs more than the wait, where a processor is to spare for looking (threadPlan.h)
// and the session has work on every message rather than waiting for most of its time
// (readShare.h).
ReadOutcome readFull(SessionTable* t, Session* s, uint8_t* p, size_t n, uint64_t deadlineMs,
                     size_t* got) {
    *got = 0;
    if (s->aheadEnd - s->aheadStart >= n) return readSome(t, s, p, n, deadlineMs, got, 0);
    uint64_t startUs = monotonicUs();
    uint64_t looks = readLooks(s->readShare) ? processThreadPlan().readLooksUs : 0;
    uint64_t spinEnd = looks > 0 ? startUs + looks : 0;
    ReadOutcome o = readSome(t, s, p, n, deadlineMs, got, spinEnd);
    noteRead(&s->readShare, startUs, monotonicUs());
    return o;
}

// A connection that ends inside a frame or by a reset has ended abnormally.
uint8_t endAfterRead(SessionTable* t, Session* s, ReadOutcome o, bool atFrameStart) {
    if (o == READ_CLOSED && atFrameStart) return endSession(t, s, NRC_SESSION_CLOSED);
    return endSession(t, s, NRC_SESSION_ABORTED);
}

// Drops what is left of a frame whose reception timed out.
uint8_t discardRest(SessionTable* t, Session* s, uint8_t* buffer, uint16_t capacity,
                    uint64_t deadlineMs) {
    uint8_t scratch[DISCARD_CHUNK];
    uint8_t* sink = capacity > sizeof scratch ? buffer : scratch;
    size_t sinkSize = std::max<size_t>(capacity, sizeof scratch);
    while (s->frameLeft > 0) {
        size_t got;
        ReadOutcome o =
            readFull(t, s, sink, std::min<size_t>(s->frameLeft, sinkSize), deadlineMs, &got);
        s->frameLeft -= uint32_t(got);
        if (o == READ_TIMED_OUT) return NRC_TIMED_OUT;
        if (o != READ_DONE) return endAfterRead(t, s, o, false);
    }
    s->discarding = false;
    return NRC_GOOD;
}

// Reads headers until one of a SESSION MESSAGE is complete; keep-alives are skipped.
uint8_t readMessageHeader(SessionTable* t, Session* s, uint64_t deadlineMs) {
    for (;;) {
        size_t got;
        ReadOutcome o = readFull(t, s, s->header + s->headerHave,
                                 SESSION_HEADER_SIZE - s->headerHave, deadlineMs, &got);
        s->headerHave = uint8_t(s->headerHave + got);
        if (o == READ_TIMED_OUT) return NRC_TIMED_OUT;
        if (o != READ_DONE) return endAfterRead(t, s, o, s->headerHave == 0);
        s->headerHave = 0;
        SessionHeader h;
        if (decodeSessionHeader(s->header, SESSION_HEADER_SIZE, &h) != 0 ||
            (h.type != SESSION_MESSAGE && h.type != SESSION_KEEP_ALIVE))
            return endSession(t, s, NRC_SESSION_ABORTED);
        if (h.type == SESSION_MESSAGE) {
            s->frameLeft = h.length;
            return NRC_GOOD;
        }
    }
}

// One RECEIVE on an open session, by the deadline.
uint8_t receiveFrame(SessionTable* t, Session* s, uint8_t* out, uint16_t capacity,
                     uint64_t deadlineMs, uint16_t* length) {
    if (s->discarding) {
        uint8_t rc = discardRest(t, s, out, capacity, deadlineMs);
        if (rc != NRC_GOOD) return rc;
    }
    if (s->frameLeft == 0) {
        uint8_t rc = readMessageHeader(t, s, deadlineMs);
        if (rc != NRC_GOOD) return rc;
    }
    size_t want = std::min<size_t>(s->frameLeft, capacity);
    size_t got;
    ReadOutcome o = readFull(t, s, out, want, deadlineMs, &got);
    s->frameLeft -= uint32_t(got);
    if (o == READ_TIMED_OUT) {
        s->discarding = true;
        return NRC_TIMED_OUT;
    }
    if (o != READ_DONE) return endAfterRead(t, s, o, false);
    *length = uint16_t(got);
    return s->frameLeft > 0 ? NRC_INCOMPLETE : NRC_GOOD;
}

}  // namespace

uint8_t reserveSession(SessionTable* t, uint8_t* lsn) {
    std::lock_guard<std::mutex> g(t->lock);
    for (int i = 0; i < t->limit; ++i) {
        if (t->slots[i].state != SESSION_FREE) continue;
        t->slots[i].state = SESSION_RESERVED;
        *lsn = uint8_t(i + 1);
        return NRC_GOOD;
    }
    return NRC_NO_RESOURCE;
}

void releaseSession(SessionTable* t, uint8_t lsn) {
    std::lock_guard<std::mutex> g(t->lock);
    t->slots[lsn - 1].state = SESSION_FREE;
}

void openSession(SessionTable* t, uint8_t lsn, int fd, ReceiveLimit limit, uint64_t nowMs) {
    std::lock_guard<std::mutex> g(t->lock);
    Session& s = t->slots[lsn - 1];
    s.fd = fd;
    s.endCode = NRC_GOOD;
    s.receiveLimit = limit;
    s.headerHave = 0;
    s.frameLeft = 0;
    s.discarding = false;
    s.aheadStart = 0;
    s.aheadEnd = 0;
    s.readShare = {};
    if (!s.readAhead) s.readAhead.reset(new (std::nothrow) uint8_t[READ_AHEAD_SIZE]);
    if (!s.sendAhead) s.sendAhead.reset(new (std::nothrow) uint8_t[SEND_AHEAD_SIZE]);
    s.sendHave = 0;
    s.held.store(false, std::memory_order_relaxed);
    s.lastSendMs.store(nowMs, std::memory_order_relaxed);
    s.state = SESSION_OPEN;
}

uint8_t sendMessage(SessionTable* t, uint8_t lsn, const void* data, uint16_t length, bool hold) {
    uint8_t ended;
    Session* s = findSession(t, lsn, &ended);
    if (s == nullptr) return NRC_SESSION_NUMBER;
    if (ended != NRC_GOOD) return ended;
    uint8_t header[SESSION_HEADER_SIZE];
    encodeSessionHeader(SESSION_MESSAGE, length, header);
    std::lock_guard<std::mutex> g(s->sendLock);
    size_t frame = sizeof header + length;
    uint8_t* ahead = s->sendAhead.get();
    if (hold && ahead && s->sendHave + frame <= SEND_AHEAD_SIZE) {
        memcpy(ahead + s->sendHave, header, sizeof header);
        if (length > 0) memcpy(ahead + s->sendHave + sizeof header, data, length);
        s->sendHave += uint32_t(frame);
        s->held.store(true, std::memory_order_relaxed);
        return NRC_GOOD;
    }
    iovec parts[2] = {{header, sizeof header}, {const_cast<void*>(data), length}};
    return writeWithHeld(t, s, parts, 2);
}

uint8_t receiveMessage(SessionTable* t, uint8_t lsn, void* buffer, uint16_t capacity,
                       uint16_t* length) {
    *length = 0;
    uint8_t ended;
    Session* s = findSession(t, lsn, &ended);
    if (s == nullptr) return NRC_SESSION_NUMBER;
    if (ended != NRC_GOOD) return ended;
    uint64_t deadlineMs = s->receiveLimit.ms ? monotonicMs() + s->receiveLimit.ms : 0;
    uint8_t rc = receiveFrame(t, s, static_cast<uint8_t*>(buffer), capacity, deadlineMs, length);
    if (rc == NRC_TIMED_OUT && s->receiveLimit.endsSession) return endSession(t, s, rc);
    return rc;
}

uint8_t hangUpSession(SessionTable* t, uint8_t lsn) {
    uint8_t ended;
    Session* held = findSession(t, lsn, &ended);
    if (held != nullptr && ended == NRC_GOOD && held->held.load(std::memory_order_relaxed)) {
        // The frames still held go out first, within the SEND's time-out, before the table is
        // locked: the socket may not have taken them all while the session read on.
        std::lock_guard<std::mutex> sending(held->sendLock);
        writeWithHeld(t, held, nullptr, 0);
    }
    std::lock_guard<std::mutex> g(t->lock);
    if (lsn == 0 || lsn > t->limit) return NRC_SESSION_NUMBER;
    Session& s = t->slots[lsn - 1];
    if (s.state != SESSION_OPEN && s.state != SESSION_ENDED) return NRC_SESSION_NUMBER;
    std::lock_guard<std::mutex> sending(s.sendLock);
    // Any held since go out as far as the socket takes them without waiting with the table
    // locked; the connection closes either way.
    if (s.state == SESSION_OPEN && s.sendHave > 0)
        send(s.fd, s.sendAhead.get(), s.sendHave, MSG_DONTWAIT | MSG_NOSIGNAL);
    s.sendHave = 0;
    s.held.store(false, std::memory_order_relaxed);
    // Our FIN goes out behind every frame sent; bytes that arrived unread would turn the
    // close into a reset, which the peer would see as an abnormal end.
    shutdown(s.fd, SHUT_WR);
    uint8_t sink[DISCARD_CHUNK];
    for (int i = 0; i < HANG_UP_DRAIN_READS; ++i)
        if (recv(s.fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
    close(s.fd);
    s.fd = -1;
    s.state = SESSION_FREE;
    return NRC_GOOD;
}

void tickKeepAlives(SessionTable* t, uint64_t nowMs) {
    std::lock_guard<std::mutex> g(t->lock);
    for (int i = 0; i < t->limit; ++i) {
        Session& s = t->slots[i];
        if (s.state != SESSION_OPEN) continue;
        // A SEND under way is seen next tick.
        if (s.held.load(std::memory_order_relaxed)) {
            std::unique_lock<std::mutex> sending(s.sendLock, std::try_to_lock);
            if (sending.owns_lock()) pushHeldWithoutWaiting(&s, nowMs);
            if (s.state != SESSION_OPEN) continue;
        }
        if (nowMs - s.lastSendMs.load(std::memory_order_relaxed) < KEEPALIVE_IDLE_MS) continue;
        std::unique_lock<std::mutex> sending(s.sendLock, std::try_to_lock);
        if (!sending.owns_lock()) continue;
        // With nothing queued the four bytes always fit, so the service thread never waits
        // on a peer that does not read.
        int queued = 0;
        if (ioctl(s.fd, SIOCOUTQ, &queued) != 0 || queued != 0) continue;
        uint8_t frame[SESSION_HEADER_SIZE];
        encodeSessionHeader(SESSION_KEEP_ALIVE, 0, frame);
        ssize_t sent = send(s.fd, frame, sizeof frame, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0 && sent < ssize_t(sizeof frame)) {
            s.state = SESSION_ENDED;
            s.endCode = NRC_SESSION_ABORTED;
            shutdown(s.fd, SHUT_RDWR);
        }
        s.lastSendMs.store(nowMs, std::memory_order_relaxed);
    }
}

void closeAllSessions(SessionTable* t) {
    std::lock_guard<std::mutex> g(t->lock);
    for (Session& s : t->slots) {
        if (s.fd >= 0) close(s.fd);
        s.fd = -1;
        s.sendHave = 0;
        s.held.store(false, std::memory_order_relaxed);
        s.state = SESSION_FREE;
    }
}
