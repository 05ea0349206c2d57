// Two nodes on their own loopback addresses: this test process and an nbPeer process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nbtHarness.h"
#include "netbios/commands.h"
#include "peerPattern.h"

namespace {

// Lives as long as the process: the service owns it while a LISTEN is pending.
[[maybe_unused]] NCB listenNcb;
uint8_t buffer[65536];

class TwoNodes : public ::testing::Test {
protected:
    TestNet net;
    Peer peer;

    void SetUp() override {
        ASSERT_TRUE(pickTestNet(&net));
        useNode(net, 1);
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
        EXPECT_EQ("rc=FF", ask(&peer, std::string("listen RCV ") + caller));
        uint8_t lsn = 0;
        EXPECT_EQ(NRC_GOOD, nbCall(0, "SND", "RCV", &lsn));
        EXPECT_EQ("rc=00 lsn=1 caller=SND", ask(&peer, "wait"));
        return lsn;
    }
};

TEST_F(TwoNodes, CallAgainstListenOpensSessionAndMovesMessagesWholeAndInOrder) {
    uint8_t lsn = openSession();
    ASSERT_NE(0, lsn);
    for (uint16_t length : {0, 1, 20000, 65535}) {
        uint8_t seed = uint8_t(length);
        ASSERT_EQ("rc=00", ask(&peer, "send 1 " + std::to_string(length) + " " +
                                           std::to_string(seed)));
        uint16_t got = 1234;
        ASSERT_EQ(NRC_GOOD, nbReceive(0, lsn, buffer, sizeof buffer - 1, &got));
        EXPECT_EQ(length, got);
        EXPECT_TRUE(matchesPattern(buffer, got, seed, 0)) << length;
    }
}

}  // namespace
