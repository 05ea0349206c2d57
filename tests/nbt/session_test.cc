// Two nodes on their own loopback addresses: this test process and an nbPeer process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "hexBytes.h"
#include "nbt/nbtSocket.h"
#include "nbtHarness.h"
#include "netbios/commands.h"
#include "peerPattern.h"

namespace {

// Lives as long as the process: the service owns it while a LISTEN is pending.
NCB listenNcb;
// As large as the longest message a 16-bit length can describe, so one RECEIVE can take any
// message whole.
uint8_t buffer[65535];

// This process acts as node 1 through the nb functions on LANA 0. The peer is node 2, driven by
// text commands and answering with the return code in hex.
class TwoNodes : public ::testing::Test {
   protected:
    TestNet net;
    Peer peer;

    void SetUp() override {
        ASSERT_TRUE(pickTestNet(&net));
        // Has to come before nbReset(), which reads the adapter's settings from the environment.
        useNode(net, 1);
        // A RESET for each test clears what the one before left in this process, so the two places
        // in the name table are free again.
        ASSERT_EQ(NRC_GOOD, nbReset(0, 2, 4));
        ASSERT_TRUE(startPeer(&peer, net, 2));
        ASSERT_EQ("rc=00", ask(&peer, "reset 2 4"));
    }

    void TearDown() override {
        // The peer ends with exit() while its service thread runs, as the program does.
        EXPECT_EQ(0, stopPeer(&peer));
    }

    // The peer listens as RCV for caller; we call it as SND and return our session number.
    uint8_t openSession(const char* caller = "*") {
        EXPECT_EQ(NRC_GOOD, nbAddName(0, "SND"));
        EXPECT_EQ("rc=00", ask(&peer, "add RCV"));
        // The LISTEN must be pending before the call goes out, or the call is rejected.
        EXPECT_EQ("rc=FF", ask(&peer, std::string("listen RCV ") + caller));
        uint8_t lsn = 0;
        EXPECT_EQ(NRC_GOOD, nbCall(0, "SND", "RCV", &lsn));
        // Waits until the peer's LISTEN has completed, so the commands that follow can use its
        // session 1.
        EXPECT_EQ("rc=00 lsn=1 caller=SND", ask(&peer, "wait"));
        return lsn;
    }
};

TEST_F(TwoNodes, CallAgainstListenOpensSessionAndMovesMessagesWholeAndInOrder) {
    uint8_t lsn = openSession();
    ASSERT_NE(0, lsn);
    for (uint16_t length : {0, 1, 20000, 65535}) {
        // Only the low byte of the length is kept: 0, 1, 32 for 20000 and 255 for 65535. Each
        // message thus has its own pattern, and a message delivered out of turn does not match.
        uint8_t seed = uint8_t(length);
        ASSERT_EQ("rc=00",
                  ask(&peer, "send 1 " + std::to_string(length) + " " + std::to_string(seed)));
        // Starts at a value that none of the lengths has, so even the empty message shows that the
        // count was written.
        uint16_t got = 1234;
        ASSERT_EQ(NRC_GOOD, nbReceive(0, lsn, buffer, sizeof buffer, &got));
        EXPECT_EQ(length, got);
        EXPECT_TRUE(matchesPattern(buffer, got, seed, 0)) << length;
    }
}

TEST_F(TwoNodes, SecondNodeCannotRegisterANameTheFirstOwns) {
    ASSERT_EQ("rc=00", ask(&peer, "add ALPHA_SKIFMT"));
    // The other node objects over the network, and the refused name takes no place in our table:
    // two more names still fit below.
    EXPECT_EQ(NRC_NAME_IN_USE, nbAddName(0, "ALPHA_SKIFMT"));
    ASSERT_EQ(NRC_GOOD, nbAddName(0, "BETA_SKIFMT"));
    EXPECT_EQ("rc=16", ask(&peer, "add BETA_SKIFMT"));
    // Only the table entry counts: our own name again is a local duplicate, and a name of
    // the same letters with one zero byte less is another name.
    EXPECT_EQ(NRC_DUPLICATE_NAME, nbAddName(0, "BETA_SKIFMT"));
    EXPECT_EQ(NRC_GOOD, nbAddName(0, "ALPHA_SKIFMTX"));
    EXPECT_EQ(NRC_NAME_TABLE_FULL, nbAddName(0, "GAMMA"));  // RESET asked for 2 names
    // Once released, the name is free for the other node.
    EXPECT_EQ(NRC_GOOD, nbDeleteName(0, "BETA_SKIFMT"));
    EXPECT_EQ("rc=00", ask(&peer, "add BETA_SKIFMT"));
}

TEST_F(TwoNodes, CallToANameNobodyOwnsFindsNoAnswer) {
    ASSERT_EQ(NRC_GOOD, nbAddName(0, "SND"));
    // Preset to show that a failed call sets the session number to 0.
    uint8_t lsn = 99;
    EXPECT_EQ(NRC_NO_ANSWER, nbCall(0, "SND", "NOBODY", &lsn));
    EXPECT_EQ(0, lsn);
    // The calling name is looked up in our own table first, so its absence is reported although
    // nobody owns the called name either.
    EXPECT_EQ(NRC_NAME_NOT_FOUND, nbCall(0, "NOT_OURS", "NOBODY", &lsn));
}

TEST_F(TwoNodes, CallWithoutAPendingListenIsRejected) {
    ASSERT_EQ(NRC_GOOD, nbAddName(0, "SND"));
    ASSERT_EQ("rc=00", ask(&peer, "add RCV"));
    uint8_t lsn;
    // The receiver never listened: nothing accepts on its session port.
    EXPECT_EQ(NRC_SESSION_REJECTED, nbCall(0, "SND", "RCV", &lsn));
    // The first LISTEN opens the peer's session port, so the call that follows can connect.
    ASSERT_EQ("rc=FF", ask(&peer, "listen RCV *"));
    ASSERT_EQ(NRC_GOOD, nbCall(0, "SND", "RCV", &lsn));
    ASSERT_EQ("rc=00 lsn=1 caller=SND", ask(&peer, "wait"));
    // Its listener is open now, but no LISTEN is pending: a NEGATIVE SESSION RESPONSE.
    uint8_t second;
    // A failed connect and a refusal over an open connection give the caller the same code.
    EXPECT_EQ(NRC_SESSION_REJECTED, nbCall(0, "SND", "RCV", &second));
    // The first session is unharmed.
    ASSERT_EQ("rc=00", ask(&peer, "send 1 5 9"));
    uint16_t got;
    EXPECT_EQ(NRC_GOOD, nbReceive(0, lsn, buffer, sizeof buffer, &got));
    EXPECT_EQ(5, got);
}

TEST_F(TwoNodes, MessagesGoBothWays) {
    uint8_t lsn = openSession();
    for (uint16_t length : {0, 1, 20000, 65535}) {
        // Offset by one from the length, so the seeds differ from those of the other direction;
        // for 65535 the sum wraps to 0.
        uint8_t seed = uint8_t(length + 1);
        fillPattern(buffer, length, seed, 0);
        // The peer is told to receive only after this returns, so even 65535 bytes must be
        // accepted without a RECEIVE waiting for them.
        ASSERT_EQ(NRC_GOOD, nbSend(0, lsn, buffer, length));
        EXPECT_EQ("rc=00 len=" + std::to_string(length) + " ok=1",
                  ask(&peer, "recv 1 65535 " + std::to_string(seed)));
    }
}

TEST_F(TwoNodes, SmallBufferGetsThePiecesOfOneMessage) {
    uint8_t lsn = openSession();
    ASSERT_EQ("rc=00", ask(&peer, "send 1 20000 3"));
    // Queued behind the large message to show that two messages are never joined: the last piece
    // of the first leaves 4000 bytes of the buffer free, and this one still waits for its own
    // RECEIVE.
    ASSERT_EQ("rc=00", ask(&peer, "send 1 10 4"));
    struct Piece {
        uint8_t rc;
        uint16_t length;
    } pieces[] = {{NRC_INCOMPLETE, 8000}, {NRC_INCOMPLETE, 8000}, {NRC_GOOD, 4000}};
    // The position within the message. The pattern continues across the pieces, so they are
    // checked from 0, 8000 and 16000.
    size_t offset = 0;
    for (const Piece& p : pieces) {
        uint16_t got = 0;
        EXPECT_EQ(p.rc, nbReceive(0, lsn, buffer, 8000, &got));
        EXPECT_EQ(p.length, got);
        EXPECT_TRUE(matchesPattern(buffer, got, 3, offset)) << offset;
        offset += got;
    }
    uint16_t got = 0;
    EXPECT_EQ(NRC_GOOD, nbReceive(0, lsn, buffer, 8000, &got));
    EXPECT_EQ(10, got);
    EXPECT_TRUE(matchesPattern(buffer, got, 4, 0));
}

TEST_F(TwoNodes, ReceiveOnTheCallingSideTimesOutAfter20SecondsAndTheSessionGoesOn) {
    uint8_t lsn = openSession();
    uint16_t got = 99;
    // This call really waits for the calling side's receive limit, so the test takes that long.
    EXPECT_EQ(NRC_TIMED_OUT, nbReceive(0, lsn, buffer, sizeof buffer, &got));
    EXPECT_EQ(0, got);
    // The time-out left the session open, which is then tried in both directions.
    ASSERT_EQ("rc=00", ask(&peer, "send 1 100 5"));
    EXPECT_EQ(NRC_GOOD, nbReceive(0, lsn, buffer, sizeof buffer, &got));
    EXPECT_EQ(100, got);
    EXPECT_TRUE(matchesPattern(buffer, got, 5, 0));
    fillPattern(buffer, 7, 6, 0);
    EXPECT_EQ(NRC_GOOD, nbSend(0, lsn, buffer, 7));
    EXPECT_EQ("rc=00 len=7 ok=1", ask(&peer, "recv 1 100 6"));
}

TEST_F(TwoNodes, HangUpOnOneSideClosesTheOther) {
    uint8_t lsn = openSession();
    ASSERT_EQ("rc=00", ask(&peer, "hangup 1"));
    uint16_t got;
    // The peer's hang-up shows as an orderly end. Our number stays taken until we hang up
    // ourselves, and a second hang-up finds nothing.
    EXPECT_EQ(NRC_SESSION_CLOSED, nbReceive(0, lsn, buffer, sizeof buffer, &got));
    EXPECT_EQ(NRC_GOOD, nbHangUp(0, lsn));
    EXPECT_EQ(NRC_SESSION_NUMBER, nbHangUp(0, lsn));
    EXPECT_EQ("rc=08", ask(&peer, "hangup 1"));
}

TEST_F(TwoNodes, HangUpOnTheCallingSideClosesTheListeningSide) {
    uint8_t lsn = openSession();
    // Data that the listening side never read does not turn the close into a reset.
    ASSERT_EQ("rc=00", ask(&peer, "send 1 10 1"));
    // Linux resets a connection that is closed with unread data, and the reset can destroy bytes
    // the other side has not read yet. These 10 bytes must still arrive after the hang-up.
    ASSERT_EQ(NRC_GOOD, nbSend(0, lsn, buffer, 10));
    ASSERT_EQ(NRC_GOOD, nbHangUp(0, lsn));
    // Only the length matters here: the buffer was not filled with the pattern of seed 0, hence
    // ok=0.
    EXPECT_EQ("rc=00 len=10 ok=0", ask(&peer, "recv 1 100 0"));
    EXPECT_EQ("rc=0A len=0 ok=1", ask(&peer, "recv 1 100 0"));
}

TEST_F(TwoNodes, ACallGetsThroughWhileOthersHoldConnectionsWithoutSpeaking) {
    ASSERT_EQ(NRC_GOOD, nbAddName(0, "SND"));
    ASSERT_EQ("rc=00", ask(&peer, "add RCV"));
    in_addr ours, theirs;
    ASSERT_EQ(1, inet_pton(AF_INET, net.address[1], &ours));
    ASSERT_EQ(1, inet_pton(AF_INET, net.address[2], &theirs));
    struct Row {
        const char* what;
        int connections;
        const char* sent;
    } rows[] = {
        {"as many silent connections as the listener once had room for", 4, ""},
        {"more silent connections than it has room for", 40, ""},
        {"connections that sent part of a request", 20, "81 00 00 44 20 45"},
    };
    std::vector<int> held;
    for (const Row& r : rows) {
        // One LISTEN serves one call, so each row needs a new one.
        ASSERT_EQ("rc=FF", ask(&peer, "listen RCV *")) << r.what;
        for (int i = 0; i < r.connections; ++i) {
            int fd;
            ASSERT_EQ(0, connectTcp(ntohl(ours.s_addr), ntohl(theirs.s_addr), net.port, 5000, &fd))
                << r.what;
            // The connections of earlier rows stay open on our side, so the pressure on the
            // listener can grow from row to row.
            held.push_back(fd);
            std::vector<uint8_t> part = bytes(r.sent);
            ASSERT_TRUE(sendAll(fd, part.data(), part.size())) << r.what;
        }
        uint8_t lsn = 0;
        EXPECT_EQ(NRC_GOOD, nbCall(0, "SND", "RCV", &lsn)) << r.what;
        EXPECT_EQ("rc=00 lsn=1 caller=SND", ask(&peer, "wait")) << r.what;
        // Both sides hang up, so the next row gets session number 1 again.
        nbHangUp(0, lsn);
        EXPECT_EQ("rc=00", ask(&peer, "hangup 1")) << r.what;
    }
    // None of them is kept for long.
    size_t closed = 0;
    // One deadline for all 64 connections together, not 15 seconds for each.
    uint64_t end = monotonicMs() + 15000;
    for (int fd : held) {
        uint64_t now = monotonicMs();
        pollfd p = {fd, POLLIN, 0};
        uint8_t b[8];
        // The check against end comes first because the times are unsigned and the difference
        // would wrap once the deadline has passed. An orderly close and a reset both count as
        // closed, while data from the peer does not.
        if (now < end && poll(&p, 1, int(end - now)) == 1 &&
            recv(fd, b, sizeof b, MSG_DONTWAIT) <= 0)
            ++closed;
        close(fd);
    }
    EXPECT_EQ(held.size(), closed);
}

TEST_F(TwoNodes, ListenForANamedCallerRefusesOthersAndStaysPending) {
    ASSERT_EQ(NRC_GOOD, nbAddName(0, "RCV"));
    // Here the roles are reversed: this process listens and the peer calls.
    ASSERT_EQ(NRC_PENDING, nbListenNoWait(0, "RCV", "ALPHA", &listenNcb));
    ASSERT_EQ("rc=00", ask(&peer, "add BETA"));
    ASSERT_EQ("rc=00", ask(&peer, "add ALPHA"));
    EXPECT_EQ("rc=12 lsn=0", ask(&peer, "call BETA RCV"));
    // Refusing the wrong caller must not use up the LISTEN, which still waits for ALPHA.
    EXPECT_EQ(NRC_PENDING, ncbLoadRetcode(&listenNcb));
    EXPECT_EQ("rc=00 lsn=1", ask(&peer, "call ALPHA RCV"));
    // The service completes the request on its own thread, possibly after the peer's call has
    // returned. The other fields of the NCB are read only once the code is no longer pending.
    for (int i = 0; i < 500 && ncbLoadRetcode(&listenNcb) == NRC_PENDING; ++i) usleep(10000);
    ASSERT_EQ(NRC_GOOD, ncbLoadRetcode(&listenNcb));
    EXPECT_EQ(1, listenNcb.ncb_lsn);
    uint8_t alpha[NCB_NAME_SIZE] = {'A', 'L', 'P', 'H', 'A'};
    // Compares the full field, including the zero padding behind the five letters.
    EXPECT_EQ(0, memcmp(alpha, listenNcb.ncb_callname, NCB_NAME_SIZE));
    // The listening side's session has no time-out; it takes a message from the caller.
    ASSERT_EQ("rc=00", ask(&peer, "send 1 3 8"));
    uint16_t got;
    EXPECT_EQ(NRC_GOOD, nbReceive(0, listenNcb.ncb_lsn, buffer, sizeof buffer, &got));
    EXPECT_EQ(3, got);
}

TEST_F(TwoNodes, CancelEndsAPendingListen) {
    ASSERT_EQ(NRC_GOOD, nbAddName(0, "RCV"));
    ASSERT_EQ(NRC_PENDING, nbListenNoWait(0, "RCV", "*", &listenNcb));
    EXPECT_EQ(NRC_GOOD, nbCancel(0, &listenNcb));
    // The cancel call reports its own success, while the cancelled LISTEN gets its outcome in its
    // own NCB.
    EXPECT_EQ(NRC_CANCELLED, ncbLoadRetcode(&listenNcb));
    // A request that has already finished cannot be cancelled again, and neither can the NCB
    // below, which was never started.
    EXPECT_EQ(NRC_CANNOT_CANCEL, nbCancel(0, &listenNcb));
    NCB other = {};
    EXPECT_EQ(NRC_CANNOT_CANCEL, nbCancel(0, &other));
    ASSERT_EQ("rc=00", ask(&peer, "add SND"));
    // The name is still registered and found, but with the LISTEN gone nobody takes the call.
    EXPECT_EQ("rc=12 lsn=0", ask(&peer, "call SND RCV"));
    // A new LISTEN after the cancelled one is served as usual.
    ASSERT_EQ(NRC_PENDING, nbListenNoWait(0, "RCV", "*", &listenNcb));
    EXPECT_EQ("rc=00 lsn=1", ask(&peer, "call SND RCV"));
    for (int i = 0; i < 500 && ncbLoadRetcode(&listenNcb) == NRC_PENDING; ++i) usleep(10000);
    EXPECT_EQ(NRC_GOOD, ncbLoadRetcode(&listenNcb));
}

TEST_F(TwoNodes, SecondReceiverOnTheSameAddressCannotListen) {
    Peer second;
    // A second process on the same address as the first peer.
    ASSERT_TRUE(startPeer(&second, net, 2));
    ASSERT_EQ("rc=00", ask(&second, "reset 2 4"));
    ASSERT_EQ("rc=00", ask(&peer, "add RCV1"));
    ASSERT_EQ("rc=00", ask(&second, "add RCV2"));
    // Both share the name port: each answers for its own name.
    ASSERT_EQ(NRC_GOOD, nbAddName(0, "SND"));
    EXPECT_EQ("rc=16", ask(&second, "add RCV1"));
    ASSERT_EQ("rc=FF", ask(&peer, "listen RCV1 *"));
    // Only one process can hold the session port of an address, and the first peer took it with
    // its LISTEN.
    EXPECT_EQ("rc=38", ask(&second, "listen RCV2 *"));
    // TearDown() stops only the fixture's peer, so this one is stopped here.
    EXPECT_EQ(0, stopPeer(&second));
}

// Processes of their own: each starts without any RESET.
class OneNode : public ::testing::Test {
   protected:
    TestNet net;
    Peer peer;
    void SetUp() override {
        ASSERT_TRUE(pickTestNet(&net));
        // No reset follows on purpose: the tests decide when the first RESET happens.
        ASSERT_TRUE(startPeer(&peer, net, 1));
    }
    void TearDown() override { EXPECT_EQ(0, stopPeer(&peer)); }
};

TEST_F(OneNode, BeforeResetTheShutdownCommandsSendNothing) {
    // A socket where every broadcast of this test network arrives.
    int watch;
    ASSERT_EQ(0, openUdpSocket(0x7FFFFFFF, net.port, true, false, &watch));
    Socket held;
    // Closes the socket when the test ends, including after a failed ASSERT.
    held.reset(watch);
    EXPECT_EQ("rc=15", ask(&peer, "delete ABC_SKIFMT"));
    EXPECT_EQ("rc=08", ask(&peer, "hangup 1"));
    EXPECT_EQ("rc=26", ask(&peer, "cancel"));
    uint8_t b[600];
    // ask() returns only after the peer has answered. A broadcast sent by one of the commands
    // would already be waiting here, so an immediate look is enough.
    EXPECT_LT(recv(watch, b, sizeof b, MSG_DONTWAIT), 0);
    // After a RESET the same DELETE NAME still has nothing to release.
    ASSERT_EQ("rc=00", ask(&peer, "reset 2 4"));
    EXPECT_EQ("rc=15", ask(&peer, "delete ABC_SKIFMT"));
    EXPECT_LT(recv(watch, b, sizeof b, MSG_DONTWAIT), 0);
    // A name that was added is released with one broadcast.
    ASSERT_EQ("rc=00", ask(&peer, "add ABC_SKIFMT"));
    // Emptied first, so that what is received after the delete can only come from the release.
    while (recv(watch, b, sizeof b, MSG_DONTWAIT) > 0) {
        // the registration's own broadcasts
    }
    EXPECT_EQ("rc=00", ask(&peer, "delete ABC_SKIFMT"));
    EXPECT_GT(recv(watch, b, sizeof b, MSG_DONTWAIT), 0);
}

TEST(NbtReset, AdaptersThatCannotBeUsed) {
    TestNet net;
    ASSERT_TRUE(pickTestNet(&net));
    struct Row {
        const char* what;
        const char* variable;
        const char* value;
        uint8_t lana;
        uint8_t rc;
    } rows[] = {
        {"LANA 2 does not exist", nullptr, nullptr, 2, NRC_INVALID_LANA},
        {"LANA 1 is not configured", nullptr, nullptr, 1, NRC_INVALID_LANA},
        {"no such interface", "NETBIOS_LANA0", "nosuchif9", 0, NRC_INVALID_LANA},
        {"an address of no interface", "NETBIOS_LANA0", "198.51.100.1", 0, NRC_INVALID_LANA},
        {"a port that is no number", "NETBIOS_NAME_PORT", "13x", 0, NRC_INVALID_LANA},
        {"a scope that is no scope", "NETBIOS_SCOPE", "a..b", 0, NRC_INVALID_LANA},
        {"a name server that is no address", "NETBIOS_WINS", "wins", 0, NRC_INVALID_LANA},
        {"a node type that is none", "NETBIOS_NODE_TYPE", "M", 0, NRC_INVALID_LANA},
        {"a P-node without a name server", "NETBIOS_NODE_TYPE", "P", 0, NRC_INVALID_LANA},
        {"a receive limit that is no number", "NETBIOS_RECEIVE_LIMIT", "2m", 0, NRC_INVALID_LANA},
        {"LANA 1 on its own address", "NETBIOS_LANA1", net.address[2], 1, NRC_GOOD},
        {"LANA 0 as configured", nullptr, nullptr, 0, NRC_GOOD},
    };
    for (const Row& r : rows) {
        // A variable set for one row would stay in the process, so each row starts from the normal
        // settings again. Otherwise the last row could not succeed.
        useNode(net, 1);
        if (r.variable != nullptr) setenv(r.variable, r.value, 1);
        // Bad settings are reported by the RESET itself, before any name is added.
        EXPECT_EQ(r.rc, nbReset(r.lana, 2, 4)) << r.what;
    }
    // The adapters that were set up work side by side.
    EXPECT_EQ(NRC_GOOD, nbAddName(0, "ON_LANA0"));
    // LANA 1 still works although the environment was set back after its RESET, so an adapter
    // keeps the settings it was reset with.
    EXPECT_EQ(NRC_GOOD, nbAddName(1, "ON_LANA1"));
    // The two adapters count as separate nodes: a name owned by one is refused to the other as in
    // use, not as a local duplicate.
    EXPECT_EQ(NRC_NAME_IN_USE, nbAddName(1, "ON_LANA0"));
    EXPECT_EQ(NRC_INVALID_LANA, nbAddName(2, "X"));
    EXPECT_EQ(NRC_INVALID_LANA, nbHangUp(2, 1));
}

}  // namespace
