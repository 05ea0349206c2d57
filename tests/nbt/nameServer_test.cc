// This test process as a P- or H-node against a scripted name server on loopback, with an
// nbPeer node beside it: the server's every kind of answer to registration, release and query.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nbt/namePacket.h"
#include "nbtHarness.h"
#include "netbios/commands.h"

namespace {

// One answer of the server, sent delayMs after the request (or the answer before it) came.
struct Reply {
    NamePacket packet;
    int delayMs;
};
using Script = std::function<std::vector<Reply>(const NamePacket& request)>;

// Answers as a name server does: blank-padded name, written in full, no question.
NamePacket answer(const NamePacket& req, uint8_t opcode, uint8_t flags, uint8_t rcode, uint32_t ttl,
                  uint32_t address) {
    NamePacket p = {};
    // The answer carries the id of the request, which is how the node can pair the two.
    p.transactionId = req.transactionId;
    p.response = true;
    p.opcode = opcode;
    p.nmFlags = flags;
    p.rcode = rcode;
    memcpy(p.name, req.name, NB_NAME_SIZE);
    // Turns trailing zeros into blanks from the second-last byte backwards and stops at the first
    // other byte. "MINE" gets blanks at indexes 4 to 14, while index 15, the last byte, keeps its
    // value. The node itself pads with zeros, so it has to match both forms.
    for (int i = NB_NAME_SIZE - 2; i >= 0 && p.name[i] == '\0'; --i) p.name[i] = ' ';
    p.hasRecord = true;
    p.recordType = opcode == NAME_OP_WACK ? RR_TYPE_NULL : RR_TYPE_NB;
    p.ttl = ttl;
    p.address = address;
    p.addressCount = 1;
    return p;
}

// The flags of a final answer. RA is what tells a grant from a challenge: the challenge rows below
// send the same opcode and rcode without it.
constexpr uint8_t SERVER_FLAGS = NM_AA | NM_RD | NM_RA;

// A name server on its own address of the test network that answers by its script and
// keeps every request it got.
struct FakeServer {
    int fd = -1;
    std::string text;  // "ADDRESS:PORT", for NETBIOS_WINS
    // Empty means a silent server: requests are still recorded but get no reply.
    Script script;
    std::vector<NamePacket> seen;
    // Guards script and seen, which the test thread and the server thread both use.
    std::mutex lock;
    std::atomic<bool> stopping{false};
    std::thread thread;

    // Port 0 lets the system pick a free port, and getsockname reads it back for text. The thread
    // starts last, once the socket is bound, and holds a pointer to this object, so the object
    // must stay where it is.
    bool open(const char* address) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        text = std::string(address) + ":" + std::to_string(ntohs(a.sin_port));
        thread = std::thread([this] { serve(); });
        return true;
    }

    void serve() {
        while (!stopping.load()) {
            pollfd p = {fd, POLLIN, 0};
            // The 50 ms limit lets an idle loop look at stopping again, so the destructor is not
            // left waiting for a packet.
            if (poll(&p, 1, 50) <= 0) continue;
            uint8_t wire[NAME_PACKET_MAX];
            sockaddr_in from = {};
            socklen_t fromLen = sizeof from;
            ssize_t got =
                recvfrom(fd, wire, sizeof wire, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            NamePacket req;
            if (got <= 0 || decodeNamePacket(wire, size_t(got), &req) != WIRE_OK) continue;
            // The script is copied under the lock and run outside it. Replies may sleep, and
            // play() and requests() must not wait for that; the copy also stays valid if play()
            // replaces the script meanwhile.
            Script now;
            {
                std::lock_guard<std::mutex> g(lock);
                seen.push_back(req);
                now = script;
            }
            for (const Reply& r : now ? now(req) : std::vector<Reply>{}) {
                // Delays add up, since replies go out one after another on this thread: a WACK
                // with 0 and a grant with 1200 leave 1.2 s between them. Requests that arrive
                // meanwhile wait in the socket.
                std::this_thread::sleep_for(std::chrono::milliseconds(r.delayMs));
                size_t used;
                if (encodeNamePacket(r.packet, wire, sizeof wire, &used) == WIRE_OK)
                    sendto(fd, wire, used, 0, reinterpret_cast<sockaddr*>(&from), fromLen);
            }
        }
    }

    // Swaps the script and empties the record under one lock, so requests() afterwards lists only
    // what came in under the new script.
    void play(Script s) {
        std::lock_guard<std::mutex> g(lock);
        script = std::move(s);
        seen.clear();
    }

    // The requests so far as "opcode/flags" words.
    std::string requests() {
        std::lock_guard<std::mutex> g(lock);
        std::string out;
        for (const NamePacket& p : seen) {
            char word[16];
            // Opcode in decimal and flags in hex: a registration with RD set reads "5/10", and
            // without it "5/00".
            snprintf(word, sizeof word, "%s%d/%02X", out.empty() ? "" : " ", p.opcode, p.nmFlags);
            out += word;
        }
        return out;
    }

    // The order matters: the thread uses fd until it has been joined, and destroying a std::thread
    // that is still joinable would end the process. If open() failed, no thread was started and
    // the join is skipped.
    ~FakeServer() {
        stopping.store(true);
        if (thread.joinable()) thread.join();
        if (fd >= 0) close(fd);
    }
};

// Agrees to whatever is asked by echoing the request's opcode and address. With a TTL of 0 it
// serves as the answer to a release.
Script grants(uint32_t ttl) {
    return [ttl](const NamePacket& req) {
        return std::vector<Reply>{{answer(req, req.opcode, SERVER_FLAGS, 0, ttl, req.address), 0}};
    };
}

// Three parties share the test network: this process as node 1, the peer as node 2 and the server
// on address 3.
class NameServer : public ::testing::Test {
   protected:
    TestNet net;
    Peer peer;
    FakeServer server;
    uint32_t peerAddress = 0;

    void SetUp() override {
        ASSERT_TRUE(pickTestNet(&net));
        ASSERT_TRUE(server.open(net.address[3]));
        ASSERT_TRUE(startPeer(&peer, net, 2));
        ASSERT_EQ("rc=00", ask(&peer, "reset 2 4"));
        ASSERT_EQ("rc=00", ask(&peer, "add TAKEN"));  // the peer is a B-node
        in_addr a;
        inet_pton(AF_INET, net.address[2], &a);
        // Host byte order, because that is how NamePacket holds addresses.
        peerAddress = ntohl(a.s_addr);
    }

    void TearDown() override { EXPECT_EQ(0, stopPeer(&peer)); }

    // The environment is set before nbReset, so that the node comes up with this server and node
    // type. The tests call this again between steps and then add the same names afresh.
    void becomeNode(const char* nodeType) {
        useNode(net, 1);
        setenv("NETBIOS_WINS", server.text.c_str(), 1);
        setenv("NETBIOS_NODE_TYPE", nodeType, 1);
        ASSERT_EQ(NRC_GOOD, nbReset(0, 2, 4));
    }
};

TEST_F(NameServer, AddNameAsTheServerAnswers) {
    // Requests: 5/10 NAME REGISTRATION REQUEST (RD), 5/00 NAME OVERWRITE REQUEST & DEMAND.
    struct Row {
        const char* what;
        const char* nodeType;
        const char* name;
        Script script;
        uint8_t rc;
        // The exact sequence the server should see, so an extra resend fails the row just as a
        // missing request does.
        const char* requests;
    } rows[] = {
        {"granted", "P", "MINE", grants(300), NRC_GOOD, "5/10"},
        {"refused: conflict", "P", "MINE",
         [](const NamePacket& req) {
             return std::vector<Reply>{
                 {answer(req, req.opcode, SERVER_FLAGS, NAME_RCODE_CFT_ERR, 0, req.address), 0}};
         },
         NRC_NAME_IN_USE, "5/10"},
        // The grant comes after the time that would resend the request: the WACK stopped that.
        {"granted after a WACK", "H", "MINE",
         [](const NamePacket& req) {
             // The WACK's TTL of 3 seconds leaves room for the grant 1.2 s later. A single "5/10"
             // in the expected list shows that no resend happened in between.
             return std::vector<Reply>{
                 {answer(req, NAME_OP_WACK, NM_AA, 0, 3, 0), 0},
                 {answer(req, req.opcode, SERVER_FLAGS, 0, 300, req.address), 1200}};
         },
         NRC_GOOD, "5/10"},
        {"challenge: the owner still holds the name", "P", "TAKEN",
         [this](const NamePacket& req) {
             // Names the peer as owner, and the peer really did add TAKEN in SetUp, so it can
             // confirm the claim.
             return std::vector<Reply>{
                 {answer(req, req.opcode, NM_AA | NM_RD, 0, 300, peerAddress), 0}};
         },
         NRC_NAME_IN_USE, "5/10"},
        {"challenge: the owner is gone, so we demand the name", "P", "GONE",
         [this](const NamePacket& req) {
             // Answers two different requests. The first has RD set and gets a challenge naming
             // the peer, which never added GONE; the demand that follows has RD clear and gets a
             // full grant for the node's own address.
             uint8_t flags = req.nmFlags & NM_RD ? NM_AA | NM_RD : SERVER_FLAGS;
             uint32_t owner = req.nmFlags & NM_RD ? peerAddress : req.address;
             return std::vector<Reply>{{answer(req, req.opcode, flags, 0, 300, owner), 0}};
         },
         NRC_GOOD, "5/10 5/00"},
        {"silent server, P-node", "P", "MINE", nullptr, NRC_NO_ANSWER, "5/10 5/10 5/10"},
        {"silent server, H-node", "H", "MINE", nullptr, NRC_GOOD, "5/10 5/10 5/10"},
    };
    for (const Row& r : rows) {
        // The reset comes before play(), so anything it sends to the server is cleared from the
        // record. In the silent rows both node types try three times; then the P-node gives up,
        // while the H-node takes the name without the server.
        becomeNode(r.nodeType);
        server.play(r.script);
        EXPECT_EQ(r.rc, nbAddName(0, r.name)) << r.what;
        EXPECT_EQ(r.requests, server.requests()) << r.what;
    }
}

TEST_F(NameServer, DeleteNameReleasesOnlyWhatTheServerHolds) {
    becomeNode("H");
    server.play(grants(300));
    ASSERT_EQ(NRC_GOOD, nbAddName(0, "HELD"));
    // Also clears the registration from the record, leaving the release as the only request to
    // compare.
    server.play(grants(0));
    EXPECT_EQ(NRC_GOOD, nbDeleteName(0, "HELD"));
    EXPECT_EQ("6/00", server.requests());  // NAME RELEASE REQUEST, unicast

    server.play(nullptr);
    ASSERT_EQ(NRC_GOOD, nbAddName(0, "LOCAL"));  // the server did not answer
    server.play(grants(0));
    EXPECT_EQ(NRC_GOOD, nbDeleteName(0, "LOCAL"));
    // The server would have granted a release, so an empty list means that none was sent for a
    // name it never held.
    EXPECT_EQ("", server.requests());
}

// The server does not know the peer's name: an H-node finds it by broadcast, a P-node not.
TEST_F(NameServer, CallAfterTheServerDoesNotKnowTheName) {
    ASSERT_EQ("rc=00", ask(&peer, "add RCV"));
    // FF means pending. The LISTEN outlasts the P-node's failed call and is completed by the
    // H-node's call at the end.
    ASSERT_EQ("rc=FF", ask(&peer, "listen RCV *"));
    Script unknown = [](const NamePacket& req) {
        // Queries alone are refused. Registrations still succeed, so the test reaches nbCall with
        // SND held by the server.
        if (req.opcode != NAME_OP_QUERY) return grants(300)(req);
        NamePacket no = answer(req, req.opcode, SERVER_FLAGS, NAME_RCODE_NAM_ERR, 0, 0);
        no.recordType = RR_TYPE_NULL;
        return std::vector<Reply>{{no, 0}};
    };
    uint8_t lsn = 0;
    becomeNode("P");
    server.play(unknown);
    ASSERT_EQ(NRC_GOOD, nbAddName(0, "SND"));
    EXPECT_EQ(NRC_NO_ANSWER, nbCall(0, "SND", "RCV", &lsn));
    // One query and no resend: a negative answer is final for the server, unlike silence.
    EXPECT_EQ("5/10 0/10", server.requests());  // NAME QUERY REQUEST, unicast

    becomeNode("H");
    server.play(unknown);
    ASSERT_EQ(NRC_GOOD, nbAddName(0, "SND"));
    EXPECT_EQ(NRC_GOOD, nbCall(0, "SND", "RCV", &lsn));
    EXPECT_EQ("rc=00 lsn=1 caller=SND", ask(&peer, "wait"));
    // The server sees the same two requests as from the P-node. The H-node's broadcast does not
    // show up here; the peer's completed LISTEN is the proof of it.
    EXPECT_EQ("5/10 0/10", server.requests());
}

}  // namespace
