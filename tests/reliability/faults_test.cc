// Faults that the built program meets on loopback: a peer killed in the middle of a file, a
// second receiver under a name that is taken, a flood of junk on the name port, and output
// that nobody reads any more.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "nbt/namePacket.h"
#include "support/faultLog.h"
#include "support/process.h"
#include "support/testDirs.h"
#include "support/workstations.h"

namespace {

// Large enough that socket buffers hold only a small part of it: a process stopped or killed
// once the first megabyte has arrived is surely in the middle of the file.
constexpr long long BIG_FILE_BYTES = 64ll << 20;
constexpr long long UNDER_WAY_BYTES = 1 << 20;

void writeBigFile(const std::string& path) {
    std::string chunk(1 << 20, '\0');
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 7 + 1);
    std::string all;
    all.reserve(size_t(BIG_FILE_BYTES));
    while (all.size() < size_t(BIG_FILE_BYTES)) all += chunk;
    writeFile(path, all);
}

bool has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
}

size_t entriesIn(const std::string& dir) {
    std::string cmd = "ls -A '" + dir + "' | wc -l";
    FILE* p = popen(cmd.c_str(), "r");
    size_t n = 0;
    if (p && fscanf(p, "%zu", &n) != 1) n = 0;
    if (p) pclose(p);
    return n;
}

struct FaultTest : ::testing::Test {
    Workstations ws;
    TempDir src;
    TempDir dst;

    Child startSender(const std::vector<std::string>& args) {
        std::vector<std::string> all = args;
        all.push_back("/L");
        return startChild(programPath(), all, ws.net.env("JOE", 1));
    }
};

}  // namespace

TEST_F(FaultTest, SenderKilledInTheMiddleOfAFile) {
    writeBigFile(src / "BIG.BIN");
    struct Row {
        const char* what;
        bool existing;  // /R replaces a file of that name
        const char* verdict;
    } rows[] = {
        {"new file", false, "(File copied)"},
        {"file being replaced", true, "(File replaced)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.existing) writeFile(dst / "BIG.BIN", "old content");
        Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/R", "/X"});
        Child sender = startSender({src / "BIG.BIN", "TO:JACK"});
        ASSERT_TRUE(waitForOpenFileBytes(receiver.pid, dst.path, UNDER_WAY_BYTES, 30000))
            << receiver.output;
        // The receiver pauses so that the rest of the file is still to come when the sender
        // dies; it then reads what was under way and meets the dead connection.
        kill(receiver.pid, SIGSTOP);
        killChild(&sender, SIGKILL);
        EXPECT_EQ(128 + SIGKILL, waitChild(&sender, 10000));
        kill(receiver.pid, SIGCONT);
        EXPECT_EQ(33, waitChild(&receiver, 30000)) << receiver.output;
        EXPECT_TRUE(has(receiver.output, std::string("\nRcv BIG.BIN           ") + r.verdict +
                                             "\n** ERROR ** NETBIOS Receive failed. RC=x"))
            << receiver.output;
        if (r.existing)
            EXPECT_EQ("old content", readFile(dst / "BIG.BIN"));
        else
            EXPECT_FALSE(fileExists(dst / "BIG.BIN"));
        EXPECT_EQ(r.existing ? 1u : 0u, entriesIn(dst.path)) << "a temporary file was left";
    }
    faultSummary("real sender SIGKILLed in a 64 MB file, new and replacing",
                 "receiver reported RECEIVE failed and ended 33, no partial file, old file kept");
}

TEST_F(FaultTest, ReceiverKilledInTheMiddleOfAFile) {
    writeBigFile(src / "BIG.BIN");
    writeFile(src / "LATER.TXT", "later");
    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/X"});
    Child sender = startSender({src / "*.*", "TO:JACK"});
    ASSERT_TRUE(waitForOpenFileBytes(receiver.pid, dst.path, UNDER_WAY_BYTES, 30000))
        << receiver.output;
    // Stopped first, so that it dies surely before the end of the file.
    kill(receiver.pid, SIGSTOP);
    killChild(&receiver, SIGKILL);
    EXPECT_EQ(128 + SIGKILL, waitChild(&receiver, 10000));
    // The bound is the sender's 20-second time-out and room for a slow machine; a dead peer's
    // connection is reset, so the sender usually learns of it at once.
    int rc = waitChild(&sender, 60000);
    EXPECT_TRUE(rc == 32 || rc == 33) << rc << sender.output;
    EXPECT_TRUE(has(sender.output, "** ERROR ** NETBIOS Send failed. RC=x") ||
                has(sender.output, "** ERROR ** NETBIOS Receive failed. RC=x"))
        << sender.output;
    EXPECT_FALSE(fileExists(dst / "BIG.BIN"));
    faultSummary("receiver SIGKILLed in a 64 MB file",
                 "sender reported the failed SEND/RECEIVE and ended " + std::to_string(rc));
}

TEST_F(FaultTest, OutputThatNobodyReadsChangesNothingButTheScreen) {
    writeFile(src / "A.TXT", "first");
    writeFile(src / "B.TXT", std::string(50000, 'b'));
    // Each side writes its log beside its own copy of the program.
    CopiedProgram receiverProgram, senderProgram;
    struct Row {
        const char* what;
        bool receiverUnread, senderUnread;
    } rows[] = {{"receiver", true, false}, {"sender", false, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string("nobody reads the output of the ") + r.what);
        std::remove(receiverProgram.log().c_str());
        std::remove(senderProgram.log().c_str());
        std::remove((dst / "A.TXT").c_str());
        std::remove((dst / "B.TXT").c_str());
        // With the reading end closed, every write to standard output fails.
        auto unread = [](Child* c) {
            close(c->stdoutFd);
            c->stdoutFd = -1;
        };
        Child receiver =
            startChild(receiverProgram.path, {"FROM:JOE", dst.path, "/X"}, ws.net.env("JACK", 2));
        if (r.receiverUnread) unread(&receiver);
        ASSERT_TRUE(waitForLog(receiverProgram.log(), WAITING_LINE, 15000))
            << readFile(receiverProgram.log()) << "\nexit " << waitChild(&receiver, 5000);
        Child sender =
            startChild(senderProgram.path, {src / "*.*", "TO:JACK"}, ws.net.env("JOE", 1));
        if (r.senderUnread) unread(&sender);
        EXPECT_EQ(0, waitChild(&sender, 60000)) << readFile(senderProgram.log());
        EXPECT_EQ(0, waitChild(&receiver, 30000)) << readFile(receiverProgram.log());
        EXPECT_EQ("first", readFile(dst / "A.TXT"));
        EXPECT_EQ(std::string(50000, 'b'), readFile(dst / "B.TXT"));
        for (const CopiedProgram* p : {&receiverProgram, &senderProgram}) {
            std::string log = readFile(p->log());
            EXPECT_EQ("\n        2 file(s) copied. (50005 bytes)", totalsLine(log)) << log;
            ASSERT_GE(log.size(), 7u);
            EXPECT_EQ("\nDone.\n", log.substr(log.size() - 7)) << log;
        }
    }
    faultSummary("a receiver, then a sender, whose standard output nobody reads",
                 "both transfers complete, every run ended 0 with its log complete to Done.");
}

TEST_F(FaultTest, SecondReceiverWithTheSameIdEndsAndTheFirstKeepsWorking) {
    writeFile(src / "A.TXT", "a");
    Child first = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/X"});
    ASSERT_TRUE(has(first.output, WAITING_LINE)) << first.output;
    TempDir other;
    Child second;
    // Workstation 3: another address on the same network, the same name.
    EXPECT_EQ(
        36, runChild(&second, programPath(), {"FROM:JOE", other.path, "/L"}, ws.net.env("JACK", 3)))
        << second.output;
    EXPECT_TRUE(has(second.output, "\n** ERROR ** NETBIOS Add Name failed. RC=x16"))
        << second.output;
    Child sender;
    EXPECT_EQ(0, ws.runSender(&sender, "JOE", {src / "A.TXT", "TO:JACK"})) << sender.output;
    EXPECT_EQ(0, waitChild(&first, 30000)) << first.output;
    EXPECT_EQ("a", readFile(dst / "A.TXT"));
    EXPECT_EQ("", readFile(other / "A.TXT"));
    faultSummary("second receiver started with a SKIFLINK_ID in use",
                 "it ended with Add Name failed RC=x16, the first received a file afterwards");
}

namespace {

int udpSocket() {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return s;
}

sockaddr_in addressOf(const std::string& ip, int port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

std::string nameQuery(uint16_t id, const char* name) {
    NamePacket q = {};
    q.transactionId = id;
    q.opcode = NAME_OP_QUERY;
    q.nmFlags = NM_RD | NM_B;
    memcpy(q.name, name, strlen(name));
    q.hasQuestion = true;
    q.questionType = RR_TYPE_NB;
    uint8_t wire[NAME_PACKET_MAX];
    size_t used = 0;
    encodeNamePacket(q, wire, sizeof wire, &used);
    return std::string(reinterpret_cast<char*>(wire), used);
}

// Asks for name up to five times, 200 ms apart; true when a positive answer with the
// expected address came.
bool answersQuery(int s, const sockaddr_in& to, const char* name, uint16_t id, uint32_t address) {
    std::string q = nameQuery(id, name);
    for (int attempt = 0; attempt < 5; ++attempt) {
        sendto(s, q.data(), q.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        pollfd p = {s, POLLIN, 0};
        while (poll(&p, 1, 200) > 0) {
            uint8_t wire[NAME_PACKET_MAX];
            ssize_t got = recv(s, wire, sizeof wire, 0);
            NamePacket a;
            if (got > 0 && decodeNamePacket(wire, size_t(got), &a) == WIRE_OK && a.response &&
                a.transactionId == id && a.rcode == 0 && a.address == address)
                return true;
        }
    }
    return false;
}

}  // namespace

TEST_F(FaultTest, NameServiceStormDuringATransfer) {
    makeDirs(src / "SUB");
    writeBigFile(src / "BIG.BIN");
    for (int i = 0; i < 20; ++i) writeFile(src / ("SUB/F" + std::to_string(i) + ".TXT"), "x");
    // Without /X: the receiver must still answer once the transfer is over.
    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/C"});
    ASSERT_TRUE(has(receiver.output, WAITING_LINE)) << receiver.output;
    const char* ownName = "JACK_SKIFRCV";
    sockaddr_in target = addressOf(ws.net.address(2), ws.net.namePort);
    uint32_t receiverAddress = ntohl(target.sin_addr.s_addr);

    // Random bytes, cut-off packets and packets with one byte changed, at the receiver's own
    // address; its answers to the junk that still decodes go to a socket nobody reads.
    constexpr int STORM = 100000;
    std::atomic<bool> transferOver{false};
    int sent = 0, queries = 0, answered = 0;
    std::thread storm([&] {
        int junk = udpSocket();
        int asker = udpSocket();
        std::mt19937 g(7);
        std::string valid = nameQuery(1, ownName);
        for (; sent < STORM || !transferOver; ++sent) {
            if (sent >= 20 * STORM) break;  // a bound should the sender never end
            std::string d;
            switch (g() % 3) {
                case 0:
                    d.resize(g() % 600);
                    for (char& c : d) c = char(g());
                    break;
                case 1:
                    d = valid.substr(0, g() % valid.size());
                    break;
                default:
                    d = valid;
                    d[g() % d.size()] = char(g());
            }
            sendto(junk, d.data(), d.size(), MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(&target), sizeof target);
            if (sent % 10000 == 9999) {
                ++queries;
                if (answersQuery(asker, target, ownName, uint16_t(0x5000 + queries),
                                 receiverAddress))
                    ++answered;
            }
        }
        close(junk);
        close(asker);
    });
    Child sender;
    int senderRc = ws.runSender(&sender, "JOE", {src.path, "TO:JACK", "/S"});
    transferOver = true;
    storm.join();
    EXPECT_EQ(0, senderRc) << sender.output;
    EXPECT_TRUE(waitForOutput(&receiver, std::string("bytes)") + WAITING_LINE, 10000));
    int asker = udpSocket();
    EXPECT_TRUE(answersQuery(asker, target, ownName, 0x4FFF, receiverAddress)) << "after the storm";
    close(asker);
    pressKey(&receiver);
    EXPECT_EQ(1, waitChild(&receiver, 10000)) << receiver.output;
    EXPECT_EQ("\n       21 file(s) copied. (" + std::to_string(BIG_FILE_BYTES + 20) + " bytes)",
              totalsLine(receiver.output))
        << receiver.output;
    EXPECT_GE(sent, STORM);
    EXPECT_EQ(queries, answered);
    EXPECT_GE(queries, STORM / 10000);
    faultSummary(std::to_string(sent) +
                     " junk datagrams on the receiver's name port during a "
                     "transfer of 21 files",
                 "transfer complete, " + std::to_string(answered) + " of " +
                     std::to_string(queries) + " name queries answered during the storm");
}
