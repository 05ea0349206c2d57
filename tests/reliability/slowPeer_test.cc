// The built sender against a receiver that keeps its reply coming without ever finishing it:
// the sender's 20-second limit on a RECEIVE must hold for the whole reply.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "nbt/nbtSocket.h"
#include "support/faultLog.h"
#include "support/process.h"
#include "support/station.h"
#include "support/testDirs.h"

namespace {

constexpr char RECEIVER[] = "JACK_SKIFRCV";
constexpr int DRIP_MS = 250;
constexpr int DRIPS_MAX = 320;  // 80 s: twice what the sender's two waits may take

struct Stall {
    const char* name;
    std::string start;  // sent once, after the header has come
    std::string drip;   // then one of these every DRIP_MS
};

void PrintTo(const Stall& s, std::ostream* os) {
    *os << s.name;
}

class StalledReply : public ::testing::TestWithParam<Stall> {};

// Reads n bytes within the time into out (or drops them with out null); false when they do
// not come.
bool readWithin(int fd, uint8_t* out, size_t n, int ms) {
    uint8_t sink[4096];
    uint64_t end = monotonicMs() + uint64_t(ms);
    while (n > 0) {
        uint64_t now = monotonicMs();
        pollfd p = {fd, POLLIN, 0};
        if (now >= end || poll(&p, 1, int(end - now)) != 1) return false;
        size_t want = out ? n : std::min(n, sizeof sink);
        ssize_t got = recv(fd, out ? out : sink, want, 0);
        if (got <= 0) return false;
        if (out) out += got;
        n -= size_t(got);
    }
    return true;
}

}  // namespace

TEST_P(StalledReply, SenderGivesUpAfterTwentySecondsWhateverComes) {
    const Stall& stall = GetParam();
    TestNet net;
    TempDir src;
    writeFile(src / "A.TXT", "a");
    // The name is ours and answered by this process; the session port on its address is a plain
    // TCP listener of the test, which plays the receiver's session byte by byte.
    ASSERT_TRUE(startStation(net, 2, RECEIVER));
    in_addr address;
    ASSERT_EQ(1, inet_pton(AF_INET, net.address(2).c_str(), &address));
    int listenerFd;
    ASSERT_EQ(0, openListener(ntohl(address.s_addr), uint16_t(net.sessionPort), &listenerFd));
    Socket listener;
    listener.reset(listenerFd);

    Child sender = startChild(programPath(), {src / "A.TXT", "TO:JACK", "/L"}, net.env("JOE", 1));
    pollfd p = {listener.fd, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 15000)) << sender.output;
    Socket session;
    session.reset(accept(listener.fd, nullptr, nullptr));
    uint8_t request[4];
    ASSERT_TRUE(readWithin(session.fd, request, 4, 5000));
    ASSERT_TRUE(readWithin(session.fd, nullptr, size_t(request[2]) << 8 | request[3], 5000));
    ASSERT_TRUE(sendAll(session.fd, "\x82\0\0\0", 4));
    ASSERT_TRUE(readWithin(session.fd, nullptr, 4 + 20000, 10000)) << "the header";

    ASSERT_TRUE(sendAll(session.fd, stall.start.data(), stall.start.size()));
    int drips = 0;
    for (; drips < DRIPS_MAX && !waitForOutput(&sender, "\nDone.\n", DRIP_MS); ++drips)
        sendAll(session.fd, stall.drip.data(), stall.drip.size());
    session.reset();  // a sender that is still waiting gets its answer now
    EXPECT_LT(drips, DRIPS_MAX) << "the sender waited for as long as the bytes came";
    // It hangs up at once: the end message then finds no session.
    EXPECT_EQ(32, waitChild(&sender, 30000)) << sender.output;
    EXPECT_NE(std::string::npos,
              sender.output.find("/A.TXT          \n** ERROR ** NETBIOS Receive failed. RC=x05"))
        << sender.output;
    faultSummary(std::string("a receiver that ") + stall.name,
                 "the sender reported RC=x05 after its 20 seconds, hung up and ended 32");
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, StalledReply,
    ::testing::Values(Stall{"answers with keep-alives only", "", std::string("\x85\0\0\0", 4)},
                      Stall{"drips its reply a byte at a time",
                            std::string("\0\0\x4E\x20", 4) + "SKIFLINK Ver. 1.00", "x"}),
    [](const auto& info) { return info.index == 0 ? "KeepAlivesOnly" : "ReplyDripped"; });
