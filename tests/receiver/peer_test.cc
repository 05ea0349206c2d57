// The built receiver against a sender played by the test: crafted headers, hostile names,
// signatures, and a sender that dies half way through a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "netbios/commands.h"
#include "platform/targetFiles.h"
#include "support/faultLog.h"
#include "support/process.h"
#include "support/station.h"
#include "support/testDirs.h"
#include "support/workstations.h"

namespace {

constexpr char SENDER[] = "JOE_SKIFMT";
constexpr char RECEIVER[] = "JACK_SKIFRCV";

struct PeerTest : ::testing::Test {
    Workstations ws;
    TempDir dst;
    uint8_t session = 0;
    Child receiver;

    void connect(const std::vector<std::string>& args) {
        receiver = ws.startReceiver("JACK", args);
        ASSERT_TRUE(startStation(ws.net, 1, SENDER));
        ASSERT_EQ(0, nbCall(0, SENDER, RECEIVER, &session)) << receiver.output;
    }
    // Sends a header and returns the reply's code ("" when the session broke).
    std::string offer(const HeaderSpec& h) {
        if (sendMessage(session, controlMessage(h)) != 0) return "";
        Message reply = receiveMessage(session);
        return reply.rc == 0 ? fieldOf(reply.bytes, 20, 5) : "";
    }
    void finish(int expectedExit = 0) {
        Message end;
        EXPECT_EQ(0, sendMessage(session, controlMessage({.code = "002"})));
        end = receiveMessage(session);
        EXPECT_EQ("000", fieldOf(end.bytes, 20, 5));
        EXPECT_EQ(expectedExit, waitChild(&receiver, 30000)) << receiver.output;
    }
};

}  // namespace

TEST_F(PeerTest, HostileNamesAreRefusedAndNothingLandsOutside) {
    TempDir outside;
    makeDirs(dst / "in/B");
    ASSERT_EQ(0, symlink(outside.path.c_str(), (dst / "in/link").c_str()));
    // A link one level down: the chain is refused wherever in it the link stands.
    ASSERT_EQ(0, symlink(outside.path.c_str(), (dst / "in/B/link").c_str()));
    connect({"FROM:JOE", dst / "in", "/C", "/R", "/X"});
    struct Row {
        const char* fileName;
        const char* subdirectory;
    } rows[] = {
        {"X.TXT", "..\\.."},
        {"X.TXT", "..\\OUT"},
        {"X.TXT", "A\\..\\.."},
        {"C:X.TXT", ""},
        {"X.TXT", "C:\\"},
        {"X.TXT", "\\tmp"},
        {"X.TXT", "/tmp"},
        {"A/X.TXT", ""},
        {"..", ""},
        {"X.TXT", "link"},
        {"X.TXT", "link\\deeper"},
        {"link", ""},
        {"X.TXT", "B\\link"},
        {"X.TXT", "B\\link\\deeper"},
        {"link", "B"},
        {"", ""},  // no file name: the target directory itself
        {"", "B"},
    };
    for (const Row& r : rows) {
        HeaderSpec h;
        h.fileName = r.fileName;
        h.subdirectory = r.subdirectory;
        h.fileSize = "00000001";
        EXPECT_EQ("048", offer(h)) << r.fileName << " in " << r.subdirectory;
    }
    finish();
    EXPECT_TRUE(fileExists(dst / "in/link"));
    EXPECT_TRUE(fileExists(dst / "in/B/link"));
    std::string listing;
    for (const std::string& p :
         {outside / "X.TXT", outside / "deeper", dst / "X.TXT", dst / "OUT", dst / "in/A"})
        EXPECT_FALSE(fileExists(p)) << p;
    faultSummary(
        "hostile names: \"..\", drives, leading separators, \"/\" in names, links "
        "in the chain, no name",
        "each refused with 48, nothing written outside the target directory");
}

TEST_F(PeerTest, FieldsWithoutZeroBytesAndCodesWithoutDigits) {
    connect({"FROM:JOE", dst.path, "/X"});
    HeaderSpec h;
    h.code = "abc";                  // no digits: a file header all the same
    h.fileName = "ABCDEFGHIJKLMNO";  // 15 bytes, no zero: the first 14 are the name
    h.fileSize = "0000000003";       // 10 digits, no zero
    h.attributes = "0000003200";     // read to the field's end only
    EXPECT_EQ("003", offer(h));
    EXPECT_EQ(0, sendMessage(session, "abc"));
    finish();
    EXPECT_EQ("abc", readFile(dst / "ABCDEFGHIJKLMN"));
    EXPECT_NE(std::string::npos,
              receiver.output.find("\nRcv ABCDEFGHIJKLMN           (File copied)"))
        << receiver.output;
}

TEST_F(PeerTest, LowerCaseSignatureIsAcceptedAndAForeignOneEndsTheRun) {
    connect({"FROM:JOE", dst.path, "/X"});
    HeaderSpec h;
    h.signature = "skiflink ver. 1.99";
    h.fileName = "A.TXT";
    EXPECT_EQ("003", offer(h));
    EXPECT_EQ(0, sendMessage(session, ""));
    h.signature = "SKIFLINK Ver. 2.00";
    h.fileName = "B.TXT";
    EXPECT_EQ(0, sendMessage(session, controlMessage(h)));
    EXPECT_EQ(45, waitChild(&receiver, 30000)) << receiver.output;
    EXPECT_NE(std::string::npos,
              receiver.output.find("\n** ERROR ** Failed communication attempt.\nDone.\n"));
    EXPECT_TRUE(fileExists(dst / "A.TXT"));
    EXPECT_FALSE(fileExists(dst / "B.TXT"));
}

TEST_F(PeerTest, ControlCharactersInNamesAreShownAsQuestionMarks) {
    connect({"FROM:JOE", dst.path, "/X"});
    HeaderSpec h;
    h.fileName = "A\x1b[2JB";
    EXPECT_EQ("003", offer(h));
    EXPECT_EQ(0, sendMessage(session, ""));
    finish();
    EXPECT_NE(std::string::npos, receiver.output.find("\nRcv A?[2JB "));
    EXPECT_EQ(std::string::npos, receiver.output.find('\x1b'));
}

TEST_F(PeerTest, SenderDyingInTheMiddleOfAFileLeavesNoPartialFile) {
    writeFile(dst / "REPLACED.BIN", "old content");
    receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/R", "/X"});
    // The sender is a child of its own, so that it can die as a killed process does.
    pid_t pid = fork();
    if (pid == 0) {
        if (!startStation(ws.net, 1, SENDER)) _exit(1);
        uint8_t s = 0;
        if (nbCall(0, SENDER, RECEIVER, &s) != 0) _exit(2);
        for (const char* name : {"NEW.BIN", "REPLACED.BIN"}) {
            HeaderSpec h;
            h.fileName = name;
            h.fileSize = "00100000";
            sendMessage(s, controlMessage(h));
            receiveMessage(s);
            sendMessage(s, std::string(20000, 'n'));
            sendMessage(s, std::string(20000, 'n'));
            if (std::string(name) == "REPLACED.BIN") raise(SIGKILL);
            for (int i = 0; i < 3; ++i) sendMessage(s, std::string(20000, 'n'));
        }
        _exit(3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(33, waitChild(&receiver, 30000)) << receiver.output;
    EXPECT_NE(std::string::npos,
              receiver.output.find("\nRcv REPLACED.BIN           (File replaced)\n** ERROR ** "
                                   "NETBIOS Receive failed. RC=x"))
        << receiver.output;
    EXPECT_EQ("old content", readFile(dst / "REPLACED.BIN"));
    EXPECT_TRUE(readFile(dst / "NEW.BIN") == std::string(100000, 'n'));
    // Nothing else stands in the target directory: no temporary file is left behind.
    std::string cmd = "test $(ls -A '" + dst.path + "' | wc -l) -eq 2";
    EXPECT_EQ(0, system(cmd.c_str()));
    faultSummary("a sender played by the test dying in a file being replaced",
                 "receiver ended 33, the file before it complete, the replaced one unchanged");
}

TEST_F(PeerTest, CallerNamesOfSixteenCharactersAreShownCutAndClean) {
    receiver = ws.startReceiver("JACK", {"FROM:*", dst.path});
    struct Row {
        const char* caller;  // 16 characters: no zero byte ends it in the NCB
        const char* shown;   // the name less its last 7 characters, as for a sender's own
        const char* file;
    } rows[] = {
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHI", "A.TXT"},
        {"EV\x1b[2J\a\x7f_SKIFMT\x01", "EV?[2J??_", "B.TXT"},
    };
    ASSERT_TRUE(startStation(ws.net, 1, rows[0].caller));
    ASSERT_EQ(0, nbAddName(0, rows[1].caller));
    for (const Row& r : rows) {
        ASSERT_EQ(0, nbCall(0, r.caller, RECEIVER, &session)) << receiver.output;
        HeaderSpec h;
        h.fileName = r.file;
        h.fileSize = "00000001";
        EXPECT_EQ("003", offer(h));
        EXPECT_EQ(0, sendMessage(session, "x"));
        EXPECT_EQ(0, sendMessage(session, controlMessage({.code = "002"})));
        EXPECT_EQ("000", fieldOf(receiveMessage(session).bytes, 20, 5));
        nbHangUp(0, session);
        EXPECT_TRUE(waitForOutput(
            &receiver, std::string("\nFile Transfer Beginning from ") + r.shown + "\nRcv " + r.file,
            10000))
            << receiver.output;
        EXPECT_TRUE(fileExists(dst / r.file));
    }
    ASSERT_TRUE(waitForOutput(&receiver,
                              std::string("Rcv B.TXT") + "           (File copied)\n" +
                                  "        1 file(s) copied. (1 bytes)" + WAITING_LINE,
                              10000))
        << receiver.output;
    pressKey(&receiver);
    EXPECT_EQ(1, waitChild(&receiver, 10000)) << receiver.output;
    EXPECT_EQ(std::string::npos, receiver.output.find_first_of("\x1b\a\x7f\x01"));
    faultSummary("callers named with 16 characters, with control characters among them",
                 "both transfers served, names shown cut to 9 and without control characters");
}

TEST_F(PeerTest, DataLongerThanAnnounced) {
    connect({"FROM:JOE", dst.path, "/X"});
    HeaderSpec h;
    h.fileName = "LONGER.TXT";
    h.fileSize = "00000005";
    EXPECT_EQ("003", offer(h));
    // One message beyond the announced size is written whole and the file kept, uncounted.
    EXPECT_EQ(0, sendMessage(session, std::string(20000, 'a')));
    h.fileName = "BEYOND.TXT";
    EXPECT_EQ("003", offer(h));
    // A message larger than the transfer block is a failed RECEIVE; its rest is then read as
    // the next control message, whose signature is wrong.
    EXPECT_EQ(0, sendMessage(session, std::string(30000, 'b')));
    EXPECT_EQ(45, waitChild(&receiver, 30000)) << receiver.output;
    EXPECT_NE(std::string::npos,
              receiver.output.find("\nRcv BEYOND.TXT           (File copied)\n** ERROR ** NETBIOS "
                                   "Receive failed. RC=x06\n** ERROR ** Failed communication "
                                   "attempt."))
        << receiver.output;
    EXPECT_EQ(std::string(20000, 'a'), readFile(dst / "LONGER.TXT"));
    EXPECT_FALSE(fileExists(dst / "BEYOND.TXT"));
    faultSummary("data messages longer than the announced size and than the transfer block",
                 "the longer file kept whole, the oversized message refused, the run ended 45");
}

TEST_F(PeerTest, AVerdictFollowsAFileLineCutAtItsEnd) {
    connect({"FROM:JOE", dst.path, "/X"});
    HeaderSpec h;
    // 250 characters of directory: the line is cut, the path does not fit, 48 follows it.
    std::string sub;
    while (sub.size() < 250) sub += "DIRECTORY\\";
    sub.resize(250);
    h.subdirectory = sub;
    h.fileName = "A.TXT";
    EXPECT_EQ("048", offer(h));
    finish();
    EXPECT_NE(std::string::npos,
              receiver.output.find("\nRcv " + sub + " (Unable to open the file on RECEIVER.)\n"))
        << receiver.output;
}

TEST_F(PeerTest, AFileIsFinishedBeforeTheNextIsDecidedOrShown) {
    connect({"FROM:JOE", dst.path, "/X"});
    struct Row {
        const char* name;
        const char* month;  // 13 is no month: the stamp cannot be set
        const char* verdict;
    } rows[] = {
        {"STAMP.TXT", "00000013", "003"},
        {"NEXT.TXT", "00000002", "003"},
        {"NEXT.TXT", "00000002", "002"},  // the same name again finds the first one
        {"next.txt", "00000002", "003"},
    };
    for (const Row& r : rows) {
        HeaderSpec h;
        h.fileName = r.name;
        h.month = r.month;
        h.fileSize = "00000001";
        ASSERT_EQ(r.verdict, offer(h)) << r.name;
        if (std::string(r.verdict) == "003") {
            EXPECT_EQ(0, sendMessage(session, "x"));
        }
    }
    finish();
    EXPECT_NE(std::string::npos,
              receiver.output.find("\nRcv STAMP.TXT           (File copied)\n** ERROR ** Unable to "
                                   "modify the file attributes.\nRcv NEXT.TXT           (File "
                                   "copied)\nRcv NEXT.TXT           (File exists)\nRcv next.txt    "
                                   "       (File copied)\n        3 file(s) copied. (3 bytes)"))
        << receiver.output;
}

TEST_F(PeerTest, ACallerThatFallsSilentLosesItsSessionAndTheReceiverListensAgain) {
    // The receiver's NetBIOS service gives up on a silent caller after 2 s here, not 120.
    const std::vector<std::string> limit = {"NETBIOS_RECEIVE_LIMIT=2"};
    const std::string timedOut = "\n** ERROR ** NETBIOS Receive failed. RC=x05";
    struct Row {
        const char* what;
        bool inAFile;    // silent after the first piece of an accepted file, else from the start
        bool exitAfter;  // /X: that one transfer was the run, and it failed
        std::string shown;
    } rows[] = {
        {"silent from the start", false, false, timedOut + WAITING_LINE},
        {"silent in the middle of a file", true, false,
         "\nRcv PART.BIN           (File copied)" + timedOut + timedOut + WAITING_LINE},
        {"silent with /X", false, true, timedOut + "\nDone.\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        std::vector<std::string> args = {"FROM:JOE", dir.path};
        if (r.exitAfter) args.push_back("/X");
        receiver = ws.startReceiver("JACK", args, limit);
        ASSERT_TRUE(startStation(ws.net, 1, SENDER));
        ASSERT_EQ(0, nbCall(0, SENDER, RECEIVER, &session)) << receiver.output;
        if (r.inAFile) {
            HeaderSpec h;
            h.fileName = "PART.BIN";
            h.fileSize = "00100000";
            EXPECT_EQ("003", offer(h));
            EXPECT_EQ(0, sendMessage(session, std::string(20000, 'p')));
        }
        if (r.exitAfter) {
            EXPECT_EQ(33, waitChild(&receiver, 30000)) << receiver.output;
            EXPECT_NE(std::string::npos, receiver.output.find(r.shown)) << receiver.output;
            continue;
        }
        EXPECT_TRUE(waitForOutput(&receiver, r.shown, 30000)) << receiver.output;
        nbHangUp(0, session);
        // The next sender is served as usual.
        ASSERT_EQ(0, nbCall(0, SENDER, RECEIVER, &session)) << receiver.output;
        HeaderSpec h;
        h.fileName = "NEXT.TXT";
        h.fileSize = "00000004";
        EXPECT_EQ("003", offer(h));
        EXPECT_EQ(0, sendMessage(session, "next"));
        EXPECT_EQ(0, sendMessage(session, controlMessage({.code = "002"})));
        EXPECT_EQ("000", fieldOf(receiveMessage(session).bytes, 20, 5));
        EXPECT_TRUE(waitForOutput(
            &receiver, std::string("        1 file(s) copied. (4 bytes)") + WAITING_LINE, 10000))
            << receiver.output;
        pressKey(&receiver);
        EXPECT_EQ(1, waitChild(&receiver, 10000)) << receiver.output;
        EXPECT_EQ("next", readFile(dir / "NEXT.TXT"));
        // Nothing else: neither the silent caller's file nor its temporary file.
        std::string cmd = "test $(ls -A '" + dir.path + "' | wc -l) -eq 1";
        EXPECT_EQ(0, system(cmd.c_str())) << "a file was left";
    }
    faultSummary("callers that fall silent, before a header and inside a file's data",
                 "receiver gave up on each after its limit, kept nothing of the file, served the "
                 "next sender; with /X it ended 33");
}

TEST_F(PeerTest, TemporaryFilesOfAKilledReceiverGoWhenTheNextMeetsTheirDirectory) {
    makeDirs(dst / "SUB");
    writeFile(dst / "SUB/KEEP.TXT", "kept");
    // What a receiver killed while it gave files their names leaves: a hidden temporary file
    // under its process id, here in the target directory and in a subdirectory.
    pid_t killed = fork();
    if (killed == 0) {
        for (const std::string& d : {dst.path, dst / "SUB"}) {
            TempFile t;
            osCreateNamedTempFile(open(d.c_str(), O_RDONLY | O_DIRECTORY), &t);
        }
        raise(SIGKILL);
    }
    ASSERT_EQ(killed, waitpid(killed, nullptr, 0));
    const std::string left = ".skiflink-" + std::to_string(killed) + "-";
    auto leftIn = [&](const std::string& d) {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(d))
            n += e.path().filename().string().rfind(left, 0) == 0;
        return n;
    };
    ASSERT_EQ(1, leftIn(dst.path));
    ASSERT_EQ(1, leftIn(dst / "SUB"));
    connect({"FROM:JOE", dst.path, "/X"});
    EXPECT_EQ(0, leftIn(dst.path)) << "the target directory is cleared at start";
    HeaderSpec h;
    h.subdirectory = "SUB";
    h.fileName = "A.TXT";
    h.fileSize = "00000001";
    EXPECT_EQ("003", offer(h));
    EXPECT_EQ(0, sendMessage(session, "a"));
    finish();
    EXPECT_EQ(0, leftIn(dst / "SUB")) << "a subdirectory is cleared when a file arrives in it";
    EXPECT_EQ("a", readFile(dst / "SUB/A.TXT"));
    EXPECT_EQ("kept", readFile(dst / "SUB/KEEP.TXT"));
    faultSummary("temporary files left by a killed receiver in the target and a subdirectory",
                 "removed by the next receiver at its start and when a file arrived there");
}
