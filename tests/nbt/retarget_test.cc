// CALL against a node that answers with a RETARGET SESSION RESPONSE: followed once, refused
// when it retargets again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "hexBytes.h"
#include "nbt/namePacket.h"
#include "nbt/nbtSocket.h"
#include "nbtHarness.h"

namespace {

// Answers every NB query on the test network with its own address and every connection to
// its session port with a RETARGET to target:targetPort.
struct RetargetingNode {
    // Bound to the broadcast address of the loopback network, it receives the caller's name
    // queries; answerQuery() also sends the replies through it.
    Socket names;
    Socket listener;
    uint32_t address;
    // In host byte order: addressOf() delivers it that way and retarget() shifts it out from the
    // highest byte down.
    uint32_t target;
    uint16_t targetPort;
    // Set by the destructor on the test's thread and read by serve() on the node's own thread,
    // hence atomic.
    std::atomic<bool> stop{false};
    std::thread thread;

    bool start(const TestNet& net, uint32_t own, uint32_t to, uint16_t toPort) {
        address = own;
        target = to;
        targetPort = toPort;
        int fd;
        if (openUdpSocket(0x7FFFFFFF, net.port, true, false, &fd) != 0) return false;
        names.reset(fd);
        if (openListener(own, net.port, &fd) != 0) return false;
        listener.reset(fd);
        // The thread starts last because serve() reads the sockets and the address fields without
        // a lock.
        thread = std::thread([this] { serve(); });
        return true;
    }

    void serve() {
        // The 10 ms poll lets the loop notice stop quickly. An idle node also ends by itself after
        // 3000 rounds, about 30 seconds.
        for (int rounds = 0; rounds < 3000 && !stop.load(); ++rounds) {
            pollfd p[2] = {{names.fd, POLLIN, 0}, {listener.fd, POLLIN, 0}};
            if (poll(p, 2, 10) <= 0) continue;
            if (p[0].revents != 0) answerQuery();
            if (p[1].revents != 0) retarget();
        }
    }

    void answerQuery() {
        uint8_t wire[NAME_PACKET_MAX];
        sockaddr_in from = {};
        socklen_t len = sizeof from;
        ssize_t got =
            recvfrom(names.fd, wire, sizeof wire, 0, reinterpret_cast<sockaddr*>(&from), &len);
        NamePacket q;
        // Packets that are already responses are dropped, so the node never answers an answer. The
        // check on got comes first because a failed recvfrom returns -1, which must not reach the
        // size_t cast.
        if (got <= 0 || decodeNamePacket(wire, size_t(got), &q) != WIRE_OK || q.response) return;
        // Starting from a copy of the query returns to the asker unchanged whatever fields are not
        // overwritten below.
        NamePacket a = q;
        a.response = true;
        a.nmFlags = NM_AA | NM_RD;
        a.hasQuestion = false;
        a.hasRecord = true;
        a.recordType = RR_TYPE_NB;
        a.address = address;
        size_t used;
        encodeNamePacket(a, wire, sizeof wire, &used);
        sendto(names.fd, wire, used, 0, reinterpret_cast<sockaddr*>(&from), len);
    }

    void retarget() {
        int fd = accept(listener.fd, nullptr, nullptr);
        if (fd < 0) return;
        // A 4-byte header and two unscoped names of 34 bytes each. The request is read whole
        // before the close, because closing a TCP socket with unread bytes makes Linux send a
        // reset, which can cost the caller the answer.
        uint8_t request[4 + 68];
        if (recvAll(fd, request, sizeof request)) {
            std::vector<uint8_t> answer = bytes("84 00 00 06");
            for (int shift = 24; shift >= 0; shift -= 8) answer.push_back(uint8_t(target >> shift));
            answer.push_back(uint8_t(targetPort >> 8));
            answer.push_back(uint8_t(targetPort));
            sendAll(fd, answer.data(), answer.size());
        }
        close(fd);
    }

    ~RetargetingNode() {
        stop.store(true);
        // The join comes before the members are destroyed, so serve() cannot use a closed socket.
        // After a start() that failed there is no thread to join.
        if (thread.joinable()) thread.join();
    }
};

uint32_t addressOf(const char* text) {
    in_addr a;
    inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

TEST(Retarget, CallFollowsOneRetargetAndRefusesASecond) {
    TestNet net, elsewhere;
    ASSERT_TRUE(pickTestNet(&net));
    ASSERT_TRUE(pickTestNet(&elsewhere));
    // The node retargeted to lives on a name port of its own, so it never answers the
    // caller's queries itself.
    Peer target, caller;
    ASSERT_TRUE(startPeer(&target, elsewhere, 1));
    ASSERT_EQ("rc=00", ask(&target, "reset 2 4"));
    ASSERT_EQ("rc=00", ask(&target, "add RCV"));
    // FF means the LISTEN is pending. Its outcome is fetched later with "wait".
    ASSERT_EQ("rc=FF", ask(&target, "listen RCV *"));
    ASSERT_TRUE(startPeer(&caller, net, 2));
    ASSERT_EQ("rc=00", ask(&caller, "reset 2 4"));
    ASSERT_EQ("rc=00", ask(&caller, "add SND"));

    uint32_t fake = addressOf(net.address[3]);
    {
        // The block ends this node before the next one starts, since both listen on the same
        // address and port.
        RetargetingNode node;
        ASSERT_TRUE(node.start(net, fake, addressOf(elsewhere.address[1]), elsewhere.port));
        EXPECT_EQ("rc=00 lsn=1", ask(&caller, "call SND RCV"));
    }
    // The caller's name arrives here, so the session request was sent again on the second
    // connection.
    EXPECT_EQ("rc=00 lsn=1 caller=SND", ask(&target, "wait"));
    EXPECT_EQ("rc=00", ask(&caller, "send 1 20000 7"));
    EXPECT_EQ("rc=00 len=20000 ok=1", ask(&target, "recv 1 65535 7"));
    {
        RetargetingNode loop;  // retargets to itself
        ASSERT_TRUE(loop.start(net, fake, fake, net.port));
        // The first answer leads back to the same listener and the second is a RETARGET again, so
        // the call ends as rejected with no session number.
        EXPECT_EQ("rc=12 lsn=0", ask(&caller, "call SND RCV"));
    }
    EXPECT_EQ(0, stopPeer(&caller));
    EXPECT_EQ(0, stopPeer(&target));
}

}  // namespace
