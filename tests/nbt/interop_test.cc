// Interoperability with independent NetBIOS implementations: impacket as a peer node, and
// tshark's NBNS and NBSS dissectors as judges of every packet on the wire.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "nbtHarness.h"
#include "netbios/commands.h"

namespace {

NCB listenNcb;  // the service owns it while the LISTEN is pending
uint8_t buffer[65535];

// Polls every 10 ms for about 20 seconds. False means that the LISTEN is still pending and the
// service still owns the NCB.
bool waitForListen(NCB* ncb) {
    for (int i = 0; i < 2000 && ncbLoadRetcode(ncb) == NRC_PENDING; ++i) usleep(10000);
    return ncbLoadRetcode(ncb) != NRC_PENDING;
}

TEST(Interop, ImpacketResolvesOurNameAndTalksToOurListen) {
    if (access("/usr/bin/python3", X_OK) != 0 ||
        system("/usr/bin/python3 -c 'import impacket.nmb' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-impacket is not installed";
    TestNet net;
    ASSERT_TRUE(pickTestNet(&net));
    useNode(net, 1);
    ASSERT_EQ(NRC_GOOD, nbReset(0, 2, 4));
    ASSERT_EQ(NRC_GOOD, nbAddName(0, "PY_SKIFRCV"));
    // Posted before the peer starts, so that its call finds a LISTEN waiting.
    ASSERT_EQ(NRC_PENDING, nbListenNoWait(0, "PY_SKIFRCV", "*", &listenNcb));

    Program py;
    ASSERT_TRUE(startProgram(
        &py, {"/usr/bin/python3", NBT_TEST_DIR "/impacketPeer.py", "127.255.255.255",
              std::to_string(net.port), "PY_SKIFRCV", "PY_SKIFMT", "hello from impacket"}));
    bool completed = waitForListen(&listenNcb);
    // The failing assertion below leaves the test, so a LISTEN still pending has to be taken back
    // from the service first.
    if (!completed) nbCancel(0, &listenNcb);
    ASSERT_TRUE(completed) << py.output;
    ASSERT_EQ(NRC_GOOD, ncbLoadRetcode(&listenNcb));
    // The bytes after the name are zero, and the comparison covers the whole field, so the padding
    // is checked too.
    uint8_t caller[NCB_NAME_SIZE] = {'P', 'Y', '_', 'S', 'K', 'I', 'F', 'M', 'T'};
    EXPECT_EQ(0, memcmp(caller, listenNcb.ncb_callname, NCB_NAME_SIZE));

    uint16_t got = 0;
    ASSERT_EQ(NRC_GOOD, nbReceive(0, listenNcb.ncb_lsn, buffer, sizeof buffer, &got));
    EXPECT_EQ("hello from impacket", std::string(reinterpret_cast<char*>(buffer), got));
    ASSERT_EQ(NRC_GOOD, nbSend(0, listenNcb.ncb_lsn, "hello from us", 13));
    EXPECT_EQ(0, finishProgram(&py, 0, 30000)) << py.output;
    EXPECT_NE(std::string::npos, py.output.find(std::string("resolved ") + net.address[1]))
        << py.output;
    EXPECT_NE(std::string::npos, py.output.find("reply hello from us")) << py.output;
    EXPECT_EQ(NRC_GOOD, nbHangUp(0, listenNcb.ncb_lsn));
}

// Runs the whole life of two nodes while tshark captures the test's port.
TEST(Interop, TsharkDecodesEveryPacketOfAWholeExchange) {
    if (geteuid() != 0) GTEST_SKIP() << "capturing on lo needs root";
    if (access("/usr/bin/tshark", X_OK) != 0) GTEST_SKIP() << "tshark is not installed";
    TestNet net;
    ASSERT_TRUE(pickTestNet(&net));
    std::string port = std::to_string(net.port);
    // An array, not a pointer to a literal: mkstemp writes the chosen name over the X's.
    char capture[] = "/tmp/skiflink-nbt-XXXXXX";
    int fd = mkstemp(capture);
    ASSERT_GE(fd, 0);
    // Only the file's name is needed from here on; tshark opens it by itself.
    close(fd);
    Program tshark;
    ASSERT_TRUE(startProgram(&tshark, {"/usr/bin/tshark", "-i", "lo", "-w", capture, "-f",
                                       "udp port " + port + " or tcp port " + port}));
    // Without this wait the first registrations could go out before the capture runs, and the
    // counts below would miss them.
    ASSERT_TRUE(waitForOutput(&tshark, "Capture started", 30000)) << tshark.output;

    useNode(net, 1);
    Peer peer;
    ASSERT_EQ(NRC_GOOD, nbReset(0, 2, 4));
    ASSERT_TRUE(startPeer(&peer, net, 2));
    EXPECT_EQ("rc=00", ask(&peer, "reset 2 4"));
    EXPECT_EQ(NRC_GOOD, nbAddName(0, "SND"));
    EXPECT_EQ("rc=00", ask(&peer, "add RCV"));
    EXPECT_EQ("rc=16", ask(&peer, "add SND"));  // a negative registration response
    EXPECT_EQ("rc=FF", ask(&peer, "listen RCV *"));
    uint8_t lsn = 0;
    EXPECT_EQ(NRC_GOOD, nbCall(0, "SND", "RCV", &lsn));
    EXPECT_EQ("rc=00 lsn=1 caller=SND", ask(&peer, "wait"));
    uint8_t refused;
    // The first call used up the peer's only LISTEN, so the name is still found but the session is
    // refused.
    EXPECT_EQ(NRC_SESSION_REJECTED, nbCall(0, "SND", "RCV", &refused));  // a negative response
    // The empty message, the smallest, one of middle size, and the largest that a 16-bit length
    // can state.
    for (uint16_t length : {0, 1, 20000, 65535}) {
        EXPECT_EQ(NRC_GOOD, nbSend(0, lsn, buffer, length));
        std::string received = ask(&peer, "recv 1 65535 0");
        // The blank after the number ends it, so that "len=1" does not match a length of 10;
        // position 0 ties the match to the start of the answer.
        EXPECT_EQ(0u, received.find("rc=00 len=" + std::to_string(length) + " ")) << received;
        EXPECT_EQ("rc=00", ask(&peer, "send 1 " + std::to_string(length) + " 1"));
        uint16_t got;
        EXPECT_EQ(NRC_GOOD, nbReceive(0, lsn, buffer, sizeof buffer, &got));
    }
    EXPECT_EQ(NRC_GOOD, nbHangUp(0, lsn));
    EXPECT_EQ(NRC_GOOD, nbDeleteName(0, "SND"));
    EXPECT_EQ("rc=14 lsn=0", ask(&peer, "call RCV NOBODY"));  // queries nobody answers
    EXPECT_EQ(0, stopPeer(&peer));
    usleep(200000);  // the last packets reach the capture
    // SIGINT makes tshark end the capture in order, so that the file is complete when it is read
    // below.
    finishProgram(&tshark, SIGINT, 30000);

    std::string out;
    // The test's port is not one of the standard NetBIOS ports, so tshark has to be told which
    // dissector to use for it.
    std::vector<std::string> read = {"/usr/bin/tshark",
                                     "-r",
                                     capture,
                                     "-d",
                                     "udp.port==" + port + ",nbns",
                                     "-d",
                                     "tcp.port==" + port + ",nbss"};
    // Reads the capture again with one display filter and returns how many frames match. The
    // output stays in out for the failure messages.
    auto count = [&](const std::string& filter) {
        std::vector<std::string> argv = read;
        argv.insert(argv.end(), {"-Y", filter, "-T", "fields", "-e", "frame.number"});
        EXPECT_EQ(0, runProgram(argv, 60000, &out)) << out;
        size_t frames = 0;  // lines of frame numbers; tshark also says who it runs as
        for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
            if (out[at] >= '0' && out[at] <= '9') ++frames;
            // A last line without a newline has to stop the loop here: npos + 1 wraps to 0, and
            // the counting would start over.
            if (out.find('\n', at) == std::string::npos) break;
        }
        return frames;
    };
    EXPECT_EQ(0u, count("_ws.malformed or _ws.expert.severity >= error")) << out;
    EXPECT_GE(count("nbns.flags.opcode == 5 and nbns.flags.response == 0"), 4u);  // 2 names
    EXPECT_GE(count("nbns.flags.opcode == 5 and nbns.flags.rcode == 6"), 1u);
    EXPECT_GE(count("nbns.flags.opcode == 0 and nbns.flags.response == 1"), 2u);
    // The release of the name, sent by nbDeleteName.
    EXPECT_GE(count("nbns.flags.opcode == 6"), 1u);
    // One session request for each nbCall above: the accepted one gives the 0x82 and the refused
    // one the 0x83.
    EXPECT_GE(count("nbss.type == 0x81"), 2u);
    EXPECT_GE(count("nbss.type == 0x82"), 1u);
    EXPECT_GE(count("nbss.type == 0x83"), 1u);
    // The filter counts captured frames, not messages, so the bound stays below the eight messages
    // sent.
    EXPECT_GE(count("nbss.type == 0x00"), 4u);  // some segments hold two frames
    unlink(capture);
}

}  // namespace
