// SEND, RECEIVE and keep-alives on one session, against a raw TCP peer that writes the bytes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "hexBytes.h"
#include "nbt/nbtSocket.h"
#include "nbt/session.h"
#include "netbios/ncb.h"

namespace {

// A session on one end of a loopback connection; the test plays the peer on the other.
class SessionIo : public ::testing::Test {
   protected:
    SessionTable table;
    Socket peer;
    uint8_t lsn = 0;
    // The keep-alive test computes its tick times from this value and so needs no real waiting.
    uint64_t openedMs = 0;

    // Derives the receive limit from rto, which counts units of 500 ms: 1 gives 500 ms and 2 gives
    // one second. The false means that a RECEIVE running into the limit leaves the session usable.
    void open(uint8_t rto, uint8_t sto) { open(rto, sto, {rto * TIMEOUT_UNIT_MS, false}); }

    void open(uint8_t rto, uint8_t sto, ReceiveLimit limit) {
        int listener;
        // Port 0 lets the kernel pick a free port, which getsockname() then reads back for the
        // connect.
        ASSERT_EQ(0, openListener(0x7F000001, 0, &listener));
        sockaddr_in a = {};
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        int ours;
        // The kernel completes the handshake from the listener's backlog, so one thread can
        // connect first and accept afterwards.
        ASSERT_EQ(0, connectTcp(0x7F000001, 0x7F000001, ntohs(a.sin_port), 5000, &ours));
        int theirs = -1;
        // accept() may find nothing yet and return -1, so it is tried for up to 500 times 10 ms,
        // about 5 seconds.
        for (int i = 0; i < 500 && theirs < 0; ++i) {
            theirs = accept(listener, nullptr, nullptr);
            if (theirs < 0) usleep(10000);
        }
        close(listener);
        ASSERT_GE(theirs, 0);
        peer.reset(theirs);
        setSessionOptions(ours, rto, sto);
        // Two slots give the session numbers 1 and 2. Tests that open several sessions must free
        // each one, or the third reservation fails.
        table.limit = 2;
        // The number is reserved first and openSession() then attaches the connected socket to
        // that slot.
        ASSERT_EQ(NRC_GOOD, reserveSession(&table, &lsn));
        openedMs = monotonicMs();
        openSession(&table, lsn, ours, limit, openedMs);
    }

    // Runs after a failed ASSERT as well, so no session outlives its test.
    void TearDown() override { closeAllSessions(&table); }

    void peerWrites(const std::vector<uint8_t>& b) {
        ASSERT_TRUE(sendAll(peer.fd, b.data(), b.size()));
    }
    // The same where our side may have ended the connection already.
    void peerTries(const std::vector<uint8_t>& b) { sendAll(peer.fd, b.data(), b.size()); }

    // What the peer has received, without waiting beyond what has arrived.
    std::vector<uint8_t> peerReads() {
        // Nothing pending, the end of the connection and an error all come back as an empty
        // vector.
        uint8_t b[256];
        ssize_t got = recv(peer.fd, b, sizeof b, MSG_DONTWAIT);
        return std::vector<uint8_t>(b, b + (got > 0 ? got : 0));
    }

    std::string receive(uint16_t capacity, uint8_t* rc) {
        // The capacity must not exceed these 64 bytes: receiveMessage() is told the capacity, not
        // the size of the array.
        char b[64] = {};
        uint16_t got = 999;
        *rc = receiveMessage(&table, lsn, b, capacity, &got);
        return std::string(b, got);
    }
};

TEST_F(SessionIo, SendIsOneFrameWithItsHeader) {
    open(0, 0);
    ASSERT_EQ(NRC_GOOD, sendMessage(&table, lsn, "abc", 3));
    // An empty message may come with a null pointer and still sends its header of four zero bytes.
    ASSERT_EQ(NRC_GOOD, sendMessage(&table, lsn, nullptr, 0));
    uint8_t b[11];
    ASSERT_TRUE(recvAll(peer.fd, b, sizeof b));
    EXPECT_EQ(bytes("00 00 00 03 'abc' 00 00 00 00"), std::vector<uint8_t>(b, b + sizeof b));
}

// A frame sent with hold waits for the ones after it, but never for an answer to itself: the
// kernel's count of bytes not yet sent tells whether it went out.
TEST_F(SessionIo, HeldFramesGoOutBeforeAnythingWaitsForThem) {
    // The actions are lambdas without captures, since a plain function pointer holds them. That is
    // why table and session number are passed in as arguments.
    struct Row {
        const char* what;
        std::vector<uint8_t> expected;
        void (*after)(SessionTable* table, uint8_t lsn);
    };
    const Row rows[] = {
        {"the next frame without hold", bytes("00 00 00 03 'abc' 00 00 00 02 'de'"),
         [](SessionTable* t, uint8_t lsn) { sendMessage(t, lsn, "de", 2); }},
        {"a RECEIVE that reads from the connection", bytes("00 00 00 03 'abc'"),
         [](SessionTable* t, uint8_t lsn) {
             char b[8];
             uint16_t got = 0;
             EXPECT_EQ(NRC_GOOD, receiveMessage(t, lsn, b, sizeof b, &got));
             EXPECT_EQ("ok", std::string(b, got));
         }},
        {"the service's tick", bytes("00 00 00 03 'abc'"),
         [](SessionTable* t, uint8_t) { tickKeepAlives(t, monotonicMs()); }},
    };
    for (const Row& r : rows) {
        // Frees the slot of the row before. With a limit of two sessions, the third row could not
        // open one otherwise.
        closeAllSessions(&table);
        open(6, 6);
        setWaitLimit(peer.fd, 3000);
        // Sent ahead so that the row with the RECEIVE finds a message at once. The other rows
        // leave it unread.
        peerWrites(bytes("00 00 00 02 'ok'"));
        ASSERT_EQ(NRC_GOOD, sendMessage(&table, lsn, "abc", 3, true)) << r.what;
        r.after(&table, lsn);
        int unsent = -1;
        // Asked right after the action and before the peer reads: bytes that merely arrive some
        // time later would not show that the action itself had pushed them out. The slot index is
        // the session number minus one.
        ASSERT_EQ(0, ioctl(table.slots[lsn - 1].fd, SIOCOUTQNSD, &unsent));
        EXPECT_EQ(0, unsent) << r.what;
        std::vector<uint8_t> seen(r.expected.size());
        ASSERT_TRUE(recvAll(peer.fd, seen.data(), seen.size())) << r.what;
        EXPECT_EQ(r.expected, seen) << r.what;
    }
}

// More held frames than the send buffer takes, then HANG UP: every frame arrives whole and in
// the order sent, and nothing is left behind.
TEST_F(SessionIo, HeldFramesBeyondTheBufferAndAtHangUpArriveWholeAndInOrder) {
    open(6, 6);
    setWaitLimit(peer.fd, 3000);
    std::vector<uint8_t> expected;
    const int frames = 20;
    const uint16_t size = 5000;  // 20 frames are more than the buffer holds
    for (int i = 0; i < frames; ++i) {
        // Each frame is filled with its own letter, 'a' to 't', so swapped or mixed frames show up
        // in the comparison.
        std::vector<uint8_t> payload(size, uint8_t('a' + i));
        ASSERT_EQ(NRC_GOOD, sendMessage(&table, lsn, payload.data(), size, true));
        uint8_t header[SESSION_HEADER_SIZE];
        encodeSessionHeader(SESSION_MESSAGE, size, header);
        expected.insert(expected.end(), header, header + sizeof header);
        expected.insert(expected.end(), payload.begin(), payload.end());
    }
    // The peer has read nothing so far, so hanging up must not discard what is still on its way.
    ASSERT_EQ(NRC_GOOD, hangUpSession(&table, lsn));
    std::vector<uint8_t> seen(expected.size());
    ASSERT_TRUE(recvAll(peer.fd, seen.data(), seen.size()));
    EXPECT_TRUE(expected == seen);
    uint8_t more;
    EXPECT_EQ(0, recv(peer.fd, &more, 1, 0));  // the end of the connection, nothing else
}

// Held frames that the socket does not take (the peer is busy sending and reads later) wait
// while the session reads on, and go out whole and in order once the peer reads: a side that
// waited to write them would wait for a peer that waits for it.
TEST_F(SessionIo, HeldFramesTheSocketDoesNotTakeWaitWhileTheSessionReads) {
    open(6, 6);
    int small = 8192;
    // Linux doubles the requested size for its own bookkeeping, so each of these buffers is about
    // 16 KB, still far below the 200 KB sent.
    setsockopt(table.slots[lsn - 1].fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(peer.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setWaitLimit(peer.fd, 3000);
    std::vector<uint8_t> expected;
    const uint16_t size = 5000;
    for (int i = 0; i < 40; ++i) {  // 200 KB: far beyond both sockets' buffers
        std::vector<uint8_t> payload(size, uint8_t('a' + i % 26));
        // The peer is not reading yet, but each send must still succeed: what the socket does not
        // take stays with the session. The letters repeat after 26 frames.
        ASSERT_EQ(NRC_GOOD, sendMessage(&table, lsn, payload.data(), size, true));
        uint8_t header[SESSION_HEADER_SIZE];
        encodeSessionHeader(SESSION_MESSAGE, size, header);
        expected.insert(expected.end(), header, header + sizeof header);
        expected.insert(expected.end(), payload.begin(), payload.end());
    }
    peerWrites(bytes("00 00 00 02 'ok'"));
    std::atomic<bool> received{false};
    uint8_t rc = 0xFF;
    std::string got;
    // The RECEIVE runs on its own thread so that the test can see whether it returns. If it does
    // hang, the reading further down still frees it and the test ends.
    std::thread reader([&] {
        got = receive(16, &rc);
        received = true;
    });
    // Waits up to 2 seconds, less than the 3 seconds of the session's receive limit, so a RECEIVE
    // that merely timed out is not taken for one that returned in time.
    for (int i = 0; i < 200 && !received; ++i) usleep(10000);
    EXPECT_TRUE(received) << "the RECEIVE waited for the held frames to be written";
    std::thread hangUp;
    std::vector<uint8_t> seen(expected.size());
    // HANG UP has to write out the held frames, which may not finish until the peer reads. It
    // therefore runs beside the recvAll() below, and only when the RECEIVE is no longer using the
    // session.
    if (received) hangUp = std::thread([&] { EXPECT_EQ(NRC_GOOD, hangUpSession(&table, lsn)); });
    bool whole = recvAll(peer.fd, seen.data(), seen.size());
    // rc and got belong to the reader thread until this join; the checks on them have to come
    // after it.
    reader.join();
    if (hangUp.joinable()) hangUp.join();
    EXPECT_EQ(NRC_GOOD, rc);
    EXPECT_EQ("ok", got);
    EXPECT_TRUE(whole);
    EXPECT_TRUE(expected == seen);
}

TEST_F(SessionIo, ReceiveSkipsKeepAlivesAndReturnsWholeFrames) {
    open(0, 0);
    // Two keep-alives, a frame of five bytes and an empty frame, all in one write. The empty frame
    // is a message of its own, and only its NRC_GOOD tells it from a time-out, which also yields
    // no bytes.
    peerWrites(bytes("85 00 00 00 85 00 00 00 00 00 00 05 'hello' 00 00 00 00"));
    uint8_t rc;
    EXPECT_EQ("hello", receive(64, &rc));
    EXPECT_EQ(NRC_GOOD, rc);
    EXPECT_EQ("", receive(64, &rc));
    EXPECT_EQ(NRC_GOOD, rc);
}

TEST_F(SessionIo, FrameLargerThanTheBufferComesInPieces) {
    open(0, 0);
    peerWrites(bytes("00 00 00 0A '0123456789'"));
    uint8_t rc;
    // What does not fit stays for the next RECEIVE: 10 bytes through a buffer of 4 come as 4, 4
    // and 2, and only the last piece reports NRC_GOOD.
    EXPECT_EQ("0123", receive(4, &rc));
    EXPECT_EQ(NRC_INCOMPLETE, rc);
    EXPECT_EQ("4567", receive(4, &rc));
    EXPECT_EQ(NRC_INCOMPLETE, rc);
    EXPECT_EQ("89", receive(4, &rc));
    EXPECT_EQ(NRC_GOOD, rc);
}

TEST_F(SessionIo, FrameBeyond64KiBUsesTheLengthExtension) {
    open(0, 0);
    // 70000 is 0x11170: the flag bit stands for 65536 and the two length bytes 11 70 for the other
    // 4464.
    std::vector<uint8_t> frame = bytes("00 01 11 70");  // 70000 bytes
    frame.resize(4 + 70000, 'x');
    // The frame may be larger than the socket buffers hold, so writing it on this thread could
    // block before anything reads.
    std::thread writer([&] { sendAll(peer.fd, frame.data(), frame.size()); });
    static uint8_t big[65535];
    uint16_t got;
    // The first call fills the largest buffer a 16-bit capacity can describe; the remaining 4465
    // bytes come with the second.
    EXPECT_EQ(NRC_INCOMPLETE, receiveMessage(&table, lsn, big, sizeof big, &got));
    EXPECT_EQ(65535, got);
    EXPECT_EQ(NRC_GOOD, receiveMessage(&table, lsn, big, sizeof big, &got));
    EXPECT_EQ(70000 - 65535, got);
    writer.join();
}

TEST_F(SessionIo, TimeOutInsideAFrameDropsThatFrameAndKeepsStep) {
    open(1, 1);  // 500 ms
    peerWrites(bytes("00 00 00 0A '0123'"));
    uint8_t rc;
    // The four bytes that did arrive are not handed out, because the frame as a whole is dropped.
    EXPECT_EQ("", receive(64, &rc));
    EXPECT_EQ(NRC_TIMED_OUT, rc);
    // The session still has to skip the six bytes it is owed. Otherwise '4567' would be taken for
    // the next header and the stream would be out of step.
    peerWrites(bytes("'456789' 00 00 00 03 'xyz'"));
    EXPECT_EQ("xyz", receive(64, &rc));
    EXPECT_EQ(NRC_GOOD, rc);
}

TEST_F(SessionIo, TimeOutInsideAHeaderKeepsWhatCame) {
    open(1, 1);
    uint8_t rc;
    EXPECT_EQ("", receive(64, &rc));
    EXPECT_EQ(NRC_TIMED_OUT, rc);  // nothing at all
    peerWrites(bytes("00 00"));
    EXPECT_EQ("", receive(64, &rc));
    EXPECT_EQ(NRC_TIMED_OUT, rc);
    // Together with the two bytes kept from before, these complete the header 00 00 00 02. Had the
    // session forgotten them, 00 02 would begin a header with a reserved flag bit.
    peerWrites(bytes("00 02 'ok'"));
    EXPECT_EQ("ok", receive(64, &rc));
    EXPECT_EQ(NRC_GOOD, rc);
}

TEST_F(SessionIo, ReceiveLimitCoversTheWholeMessage) {
    constexpr int DRIP_MS = 50;
    constexpr int DRIPS_MAX = 200;  // 10 s, ten times the limit
    struct Row {
        const char* what;
        const char* first;  // sent once
        const char* drip;   // then one of these every DRIP_MS
        size_t frameLeft;   // what the frame that first begins still wants before the drips
        bool endsSession;
    } rows[] = {
        {"a peer that sends only keep-alives", "", "85 00 00 00", 0, false},
        {"a frame dripped a byte at a time", "00 00 03 E8", "'x'", 1000, false},
        {"a frame dripped behind keep-alives", "85 00 00 00 00 00 03 E8", "'x'", 1000, false},
        {"a silent caller on a listening side", "", "85 00 00 00", 0, true},
        {"a caller dripping a frame to a listening side", "00 00 03 E8", "'x'", 1000, true},
    };
    for (const Row& r : rows) {
        // Both branches allow one second. They differ in what follows: here the limit ends the
        // session, below it only ends the RECEIVE.
        if (r.endsSession)
            open(0, 0, {1000, true});
        else
            open(2, 2);  // 1 s
        std::atomic<bool> returned{false};
        // A plain int is enough: the peer thread alone changes it, and the test reads it only
        // after the join.
        int dripped = 0;
        std::thread peerThread([&] {
            peerTries(bytes(r.first));
            for (; dripped < DRIPS_MAX && !returned.load(); ++dripped) {
                std::this_thread::sleep_for(std::chrono::milliseconds(DRIP_MS));
                peerTries(bytes(r.drip));
            }
            // A RECEIVE that no limit ends comes back once the peer is gone.
            if (dripped == DRIPS_MAX) shutdown(peer.fd, SHUT_RDWR);
        });
        uint8_t rc;
        // Something arrives about every 50 ms, so a limit that started again with each read would
        // never run out.
        EXPECT_EQ("", receive(64, &rc)) << r.what;
        returned.store(true);
        peerThread.join();
        EXPECT_EQ(NRC_TIMED_OUT, rc) << r.what;
        EXPECT_LT(dripped, DRIPS_MAX)
            << r.what << ": the RECEIVE waited as long as the peer went on";
        // The frame's rest, then a message of its own.
        std::vector<uint8_t> after(r.frameLeft > 0 ? r.frameLeft - size_t(dripped) : 0, 'x');
        // After about 20 drips some 980 of the 1000 bytes are still due. Exactly that many are
        // sent first, so that 'ok' begins where the session expects a new header.
        for (uint8_t b : bytes("00 00 00 02 'ok'")) after.push_back(b);
        peerTries(after);
        if (r.endsSession) {
            // Although a whole message may be waiting, an ended session hands out nothing more and
            // repeats its time-out, for SEND as well.
            EXPECT_EQ("", receive(64, &rc)) << r.what;
            EXPECT_EQ(NRC_TIMED_OUT, rc) << r.what << ": the session is over";
            EXPECT_EQ(NRC_TIMED_OUT, sendMessage(&table, lsn, "x", 1)) << r.what;
        } else {
            EXPECT_EQ("ok", receive(64, &rc)) << r.what;
            EXPECT_EQ(NRC_GOOD, rc) << r.what << ": the session goes on in step";
        }
        // Hanging up succeeds on an ended session too and frees the number for the next row.
        EXPECT_EQ(NRC_GOOD, hangUpSession(&table, lsn)) << r.what;
    }
}

TEST_F(SessionIo, HowTheConnectionEndsDecidesTheCode) {
    struct Row {
        const char* what;
        std::string lastBytes;
        std::vector<uint8_t> codes;  // of the RECEIVEs; the last one repeats once ended
    } rows[] = {
        {"closed between frames", "00 00 00 01 'a'", {NRC_GOOD, NRC_SESSION_CLOSED}},
        {"closed inside a frame", "00 00 00 09 'a'", {NRC_SESSION_ABORTED}},
        {"closed inside a header", "00 00", {NRC_SESSION_ABORTED}},
        {"a packet that has no place in a session", "82 00 00 00", {NRC_SESSION_ABORTED}},
    };
    for (const Row& r : rows) {
        open(0, 0);
        peerWrites(bytes(r.lastBytes));
        // Closes the peer's end after its last bytes, so the session first reads those bytes and
        // then meets the end of the connection.
        peer.reset();
        uint8_t rc;
        for (uint8_t code : r.codes) {
            receive(64, &rc);
            EXPECT_EQ(code, rc) << r.what;
        }
        receive(64, &rc);
        EXPECT_EQ(r.codes.back(), rc) << r.what << ": an ended session stays ended";
        EXPECT_EQ(r.codes.back(), sendMessage(&table, lsn, "x", 1)) << r.what;
        // The ended session kept its number up to this point; HANG UP is what gives it back.
        EXPECT_EQ(NRC_GOOD, hangUpSession(&table, lsn)) << r.what;
    }
}

TEST_F(SessionIo, SendTimeOutEndsTheSession) {
    open(0, 1);
    static uint8_t block[65535];
    uint8_t rc = NRC_GOOD;
    // The loop normally stops once both socket buffers are full. The bound is only there to end a
    // test whose time-out never comes.
    for (int i = 0; i < 10000 && rc == NRC_GOOD; ++i)  // the peer reads nothing
        rc = sendMessage(&table, lsn, block, sizeof block);
    EXPECT_EQ(NRC_TIMED_OUT, rc);
    // The send that timed out may have left part of a frame in the stream, so the session cannot
    // go on. Later calls report it as aborted, not as timed out again.
    EXPECT_EQ(NRC_SESSION_ABORTED, sendMessage(&table, lsn, block, 1));
}

TEST_F(SessionIo, UnknownSessionNumbers) {
    open(0, 0);
    uint16_t got;
    char b[4];
    // 0 is below the first number, 2 is within the limit but was never reserved, and 3 and 255 are
    // beyond the table.
    for (uint8_t n : {0, 2, 3, 255}) {
        EXPECT_EQ(NRC_SESSION_NUMBER, sendMessage(&table, n, "x", 1)) << int(n);
        EXPECT_EQ(NRC_SESSION_NUMBER, receiveMessage(&table, n, b, sizeof b, &got)) << int(n);
        EXPECT_EQ(NRC_SESSION_NUMBER, hangUpSession(&table, n)) << int(n);
    }
    EXPECT_EQ(NRC_GOOD, hangUpSession(&table, lsn));
    EXPECT_EQ(NRC_SESSION_NUMBER, hangUpSession(&table, lsn));
    EXPECT_EQ(NRC_SESSION_NUMBER, sendMessage(&table, lsn, "x", 1));
}

TEST_F(SessionIo, KeepAliveGoesOutOnlyOnAnIdleSession) {
    open(0, 0);
    // The idle time is measured against the time passed in, so one millisecond short of the limit
    // can be tested without waiting.
    tickKeepAlives(&table, openedMs + KEEPALIVE_IDLE_MS - 1);
    EXPECT_EQ(bytes(""), peerReads());
    {
        // A frame being written keeps the keep-alive out of it.
        std::lock_guard<std::mutex> sending(table.slots[lsn - 1].sendLock);
        // This same thread holds the send lock, so the tick must pass over a busy session and not
        // wait for its lock.
        tickKeepAlives(&table, openedMs + KEEPALIVE_IDLE_MS);
    }
    EXPECT_EQ(bytes(""), peerReads());
    // The skipped tick did not count as traffic: the same time now does send the keep-alive.
    tickKeepAlives(&table, openedMs + KEEPALIVE_IDLE_MS);
    EXPECT_EQ(bytes("85 00 00 00"), peerReads());
    // A keep-alive that was sent restarts the idle period, so the next one is due a full period
    // later and not on the following tick.
    tickKeepAlives(&table, openedMs + KEEPALIVE_IDLE_MS + 1);
    EXPECT_EQ(bytes(""), peerReads());
    tickKeepAlives(&table, openedMs + 2 * KEEPALIVE_IDLE_MS);
    EXPECT_EQ(bytes("85 00 00 00"), peerReads());
}

}  // namespace
