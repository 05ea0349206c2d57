// SIGTERM, SIGINT and SIGHUP as a service manager or a person sends them: the built program ends
// at its next point where nothing is lost, with the exit code of a key, its name released on
// the wire, and no part of a file left under any name.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "nbt/namePacket.h"
#include "nbt/nbtSocket.h"
#include "support/faultLog.h"
#include "support/process.h"
#include "support/testDirs.h"
#include "support/workstations.h"

namespace {

// Socket buffers hold only a small part of it: a process stopped once its first megabyte has
// arrived is surely in the middle of the file.
constexpr size_t BIG_FILE_BYTES = size_t(64) << 20;
constexpr long long UNDER_WAY_BYTES = 1 << 20;

bool has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
}

// Every name below dir, files and directories, hidden ones included.
std::set<std::string> treeOf(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        names.insert(std::filesystem::relative(e.path(), dir).string());
    return names;
}

// The name service's broadcasts on the test network, as every workstation there hears them.
struct BroadcastWatch {
    Socket socket;
    explicit BroadcastWatch(int port) {
        int fd = -1;
        if (openUdpSocket(0x7FFFFFFF, uint16_t(port), true, false, &fd) == 0) socket.reset(fd);
    }
    // True once a NAME RELEASE REQUEST for name has come, within timeoutMs.
    bool sawRelease(const char* name, int timeoutMs) {
        uint8_t wanted[NB_NAME_SIZE] = {};
        memcpy(wanted, name, strlen(name));
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (int n = 0; n < 10000 && std::chrono::steady_clock::now() < end; ++n) {
            pollfd p = {socket.fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            uint8_t datagram[NAME_PACKET_MAX];
            ssize_t got = recv(socket.fd, datagram, sizeof datagram, MSG_DONTWAIT);
            NamePacket packet = {};
            if (got <= 0 || decodeNamePacket(datagram, size_t(got), &packet) != 0) continue;
            if (!packet.response && packet.opcode == NAME_OP_RELEASE &&
                memcmp(packet.name, wanted, NB_NAME_SIZE) == 0)
                return true;
        }
        return false;
    }
};

struct StopTest : ::testing::Test {
    Workstations ws;
    TempDir src;
    TempDir dst;
    BroadcastWatch watch{ws.net.namePort};

    // As a service manager starts it: no terminal, standard input closed.
    Child startService(const std::vector<std::string>& args) {
        std::vector<std::string> all = args;
        all.push_back("/L");
        Child child = startChild(programPath(), all, ws.net.env("JACK", 2), "", INPUT_CLOSED);
        waitForOutput(&child, WAITING_LINE, 15000);
        return child;
    }
    Child startSender(const std::vector<std::string>& args) {
        std::vector<std::string> all = args;
        all.push_back("/L");
        return startChild(programPath(), all, ws.net.env("JOE", 1));
    }
    // A few files, a large one in a subdirectory, and one after it.
    void makeTree() {
        writeFile(src / "A.TXT", "a");
        writeFile(src / "B.TXT", "b");
        makeDirs(src / "SUB/DEEP");
        writeFile(src / "SUB/BIG.BIN", std::string(BIG_FILE_BYTES, 'g'));
        writeFile(src / "SUB/DEEP/LATER.TXT", "later");
    }
    // The signal reaches the process while it is stopped in the middle of the large file.
    void signalInTheMiddle(Child* child, int signal, const Child& receiver) {
        ASSERT_TRUE(waitForOpenFileBytes(receiver.pid, dst / "SUB", UNDER_WAY_BYTES, 30000))
            << receiver.output;
        kill(child->pid, SIGSTOP);
        kill(child->pid, signal);
        kill(child->pid, SIGCONT);
    }
};

}  // namespace

TEST_F(StopTest, EachStopSignalEndsTheWaitLikeAKey) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        Child receiver = startService({"FROM:JOE", dst.path});
        ASSERT_TRUE(has(receiver.output, WAITING_LINE)) << receiver.output;
        killChild(&receiver, signal);
        EXPECT_EQ(1, waitChild(&receiver, 15000)) << receiver.output;
        std::string name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP";
        EXPECT_TRUE(
            has(receiver.output, std::string(WAITING_LINE) + "\nStopped by " + name + ".\nDone.\n"))
            << receiver.output;
        EXPECT_TRUE(watch.sawRelease("JACK_SKIFRCV", 5000));
    }
}

// Started by nohup, the run was told to ignore SIGHUP, and keeps waiting.
TEST_F(StopTest, AnIgnoredSignalStaysIgnored) {
    Child receiver = startChild("/usr/bin/nohup", {programPath(), "FROM:JOE", dst.path, "/L"},
                                ws.net.env("JACK", 2), "", INPUT_CLOSED);
    ASSERT_TRUE(waitForOutput(&receiver, WAITING_LINE, 15000)) << receiver.output;
    ASSERT_TRUE(has(receiver.output, WAITING_LINE)) << receiver.output;
    killChild(&receiver, SIGHUP);
    EXPECT_FALSE(waitForOutput(&receiver, "Stopped", 2000)) << receiver.output;
    killChild(&receiver, SIGTERM);
    EXPECT_EQ(1, waitChild(&receiver, 15000)) << receiver.output;
    EXPECT_TRUE(has(receiver.output, "\nStopped by SIGTERM.")) << receiver.output;
}

TEST_F(StopTest, ReceiverStoppedInTheMiddleOfAFileKeepsOnlyWholeFiles) {
    makeTree();
    Child receiver = startService({"FROM:JOE", dst.path, "/C"});
    ASSERT_TRUE(has(receiver.output, WAITING_LINE)) << receiver.output;
    Child sender = startSender({src.path, "TO:JACK", "/S"});
    signalInTheMiddle(&receiver, SIGTERM, receiver);
    EXPECT_EQ(1, waitChild(&receiver, 30000)) << receiver.output;
    EXPECT_TRUE(has(receiver.output,
                    "\nRcv SUB/BIG.BIN           (File copied)\n** WARNING ** "
                    "Incomplete file not kept.\nStopped by SIGTERM.\nDone.\n"))
        << receiver.output;
    // The files before it arrived whole; of the large one, and of the temporary files it and the
    // file behind it were written to, nothing is left. The directory behind it was made when its
    // header came, while the large file's verdict travelled.
    EXPECT_EQ((std::set<std::string>{"A.TXT", "B.TXT", "SUB", "SUB/DEEP"}), treeOf(dst.path));
    EXPECT_EQ("a", readFile(dst / "A.TXT"));
    EXPECT_EQ("b", readFile(dst / "B.TXT"));
    EXPECT_TRUE(watch.sawRelease("JACK_SKIFRCV", 5000));
    // The sender meets a session that has ended.
    int rc = waitChild(&sender, 60000);
    EXPECT_TRUE(rc == 32 || rc == 33) << rc << sender.output;
    faultSummary("receiver with no terminal and input closed, SIGTERM in a 64 MB file of a tree",
                 "ended 1 with its name released; whole files kept, no partial or temporary file");
}

TEST_F(StopTest, SenderFinishesTheFileInProgressAndEndsTheTransfer) {
    makeTree();
    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/C", "/X"});
    ASSERT_TRUE(has(receiver.output, WAITING_LINE)) << receiver.output;
    Child sender = startSender({src.path, "TO:JACK", "/S"});
    signalInTheMiddle(&sender, SIGTERM, receiver);
    EXPECT_EQ(1, waitChild(&sender, 60000)) << sender.output;
    // The headers behind the large file went while its verdict travelled, before the stop: their
    // files are finished as it is, and nothing more is sent.
    std::string total = std::to_string(BIG_FILE_BYTES + 2 + 5);
    EXPECT_TRUE(has(sender.output,
                    "/SUB/BIG.BIN           (File copied)\nSend " + src.path +
                        "/SUB/DEEP           (Directory made)\nSend " + src.path +
                        "/SUB/DEEP/LATER.TXT           (File copied)\nStopped by SIGTERM.\n"
                        "        4 file(s) copied. (" +
                        total + " bytes)\nDone.\n"))
        << sender.output;
    EXPECT_TRUE(watch.sawRelease("JOE_SKIFMT", 5000));
    // For the receiver it is a transfer like any other.
    EXPECT_EQ(0, waitChild(&receiver, 30000)) << receiver.output;
    EXPECT_TRUE(has(receiver.output, "\n        4 file(s) copied. (" + total + " bytes)"))
        << receiver.output;
    EXPECT_EQ((std::set<std::string>{"A.TXT", "B.TXT", "SUB", "SUB/BIG.BIN", "SUB/DEEP",
                                     "SUB/DEEP/LATER.TXT"}),
              treeOf(dst.path));
    EXPECT_EQ(BIG_FILE_BYTES, readFile(dst / "SUB/BIG.BIN").size());
}

// Between call attempts the sender waits a minute; a stop signal ends that wait.
TEST_F(StopTest, SenderWaitingToCallAgainStopsAtOnce) {
    writeFile(src / "A.TXT", "a");
    Child sender = startSender({src / "A.TXT", "TO:NOBODY", "/T=5"});
    ASSERT_TRUE(waitForOutput(&sender, "\nCheck network for RECEIVER.", 15000)) << sender.output;
    killChild(&sender, SIGTERM);
    EXPECT_EQ(1, waitChild(&sender, 15000)) << sender.output;
    EXPECT_TRUE(has(sender.output, "\nCheck network for RECEIVER.\nStopped by SIGTERM.\nDone.\n"))
        << sender.output;
}
