// Progress on long files: shown on a terminal while the data moves, gone from the final screen,
// never in the log or in redirected output. The program runs in a tmux pane of the test's own
// server; the other side is this test, moving the data slowly enough to be watched.
#include "driver/progress.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "netbios/commands.h"
#include "support/pane.h"
#include "support/process.h"
#include "support/station.h"
#include "support/testDirs.h"
#include "support/testNet.h"

namespace {

constexpr char SENDER[] = "JOE_SKIFMT";
constexpr char RECEIVER[] = "JACK_SKIFRCV";
// The receiver drains slowly; the sender's side needs more than the socket buffers between
// them hold before it has to wait for the receiver.
constexpr size_t RECEIVED_SIZE = 3000000;
constexpr size_t SENT_SIZE = 20000000;

// What followed the file's line on each look at the screen while the data moved, and whether
// the verdict stood there before the data had moved.
struct Watcher {
    const Pane* pane = nullptr;
    std::string lineStart;
    std::set<std::string> seen;
    bool verdictEarly = false;
    void look() {
        if (!pane) return;
        for (const std::string& line : linesOf(pane->screen()))
            if (line.rfind(lineStart, 0) == 0) {
                size_t after = line.find("          ");
                if (after == std::string::npos) continue;
                std::string rest = line.substr(after + 10);
                if (rest.find("(File copied)") != std::string::npos) {
                    // The data's end is the only look at which it may stand there.
                    if (rest.find(" MB") != std::string::npos) verdictEarly = true;
                    continue;
                }
                seen.insert(rest);
            }
    }
};

// Moves the data of one accepted file, looking at the screen every few messages.
void sendData(uint8_t session, const std::function<void()>& look) {
    for (size_t sent = 0, n = 0; sent < RECEIVED_SIZE; sent += 20000, ++n) {
        ASSERT_EQ(0, sendMessage(session, std::string(20000, 'p')));
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        if (n % 10 == 0) look();
    }
}

void receiveData(uint8_t session, const std::function<void()>& look) {
    size_t got = 0;
    for (int n = 0; got < SENT_SIZE && n < 2000; ++n) {
        Message m = receiveMessage(session);
        ASSERT_EQ(0, m.rc);
        got += m.bytes.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (n % 50 == 0) look();
    }
    EXPECT_EQ(SENT_SIZE, got);
}

struct Case {
    const char* name;
    bool receiverRole;  // the program receives; else it sends
    bool onTerminal;    // else its output goes into a pipe
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Case ROLE_CASES[] = {
    {"ReceiverOnTerminal", true, true},
    {"SenderOnTerminal", false, true},
    {"ReceiverRedirected", true, false},
    {"SenderRedirected", false, false},
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

struct ProgressTest : ::testing::TestWithParam<Case> {
    TestNet net;
    TempDir dir;
    Pane pane;
    Child child;
    Watcher watcher;

    void SetUp() override {
        if (GetParam().onTerminal && !haveTmux()) GTEST_SKIP() << "tmux is not installed";
        ASSERT_EQ(0, system(("cp " + programPath() + " " + shellQuote(dir.path)).c_str()));
        makeDirs(dir / "in");
        makeDirs(dir / "out");
        writeFile(dir / "out/BIG.BIN", std::string(SENT_SIZE, 'p'));
    }

    void start(const std::string& id, int n, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {dir / "skiflink"};
        argv.insert(argv.end(), args.begin(), args.end());
        if (GetParam().onTerminal) {
            ASSERT_TRUE(pane.start(dir.path, net.env(id, n), argv));
            watcher.pane = &pane;
        } else {
            child = startChild(argv[0], {argv.begin() + 1, argv.end()}, net.env(id, n), dir.path);
        }
    }
    bool waitFor(const std::string& text) {
        return GetParam().onTerminal ? pane.waitFor(text, 15000)
                                     : waitForOutput(&child, text, 15000);
    }
    // The program receives: the test calls it and offers BIG.BIN, which it accepts.
    void offerBigFile(uint8_t* session) {
        start("JACK", 2, {"FROM:JOE", "in", "/X"});
        ASSERT_TRUE(waitFor("Waiting for files")) << pane.screen() << child.output;
        ASSERT_TRUE(startStation(net, 1, SENDER));
        ASSERT_EQ(0, nbCall(0, SENDER, RECEIVER, session));
        HeaderSpec h;
        h.fileName = "BIG.BIN";
        h.fileSize = "03000000";
        ASSERT_EQ(0, sendMessage(*session, controlMessage(h)));
        ASSERT_EQ("003", fieldOf(receiveMessage(*session).bytes, 20, 5));
    }
    // The program sends out/BIG.BIN: the test takes the call and accepts the file.
    void acceptBigFile(uint8_t* session) {
        ASSERT_TRUE(startStation(net, 2, RECEIVER));
        start("JOE", 1, {"out/BIG.BIN", "TO:JACK"});
        *session = listenFor(RECEIVER, SENDER, 15000);
        ASSERT_NE(0, *session);
        ASSERT_EQ(0, receiveMessage(*session).rc);
        ASSERT_EQ(0, sendMessage(*session, controlMessage({.code = "003"})));
    }
    // The whole of what the program wrote, as the person at the terminal finally sees it.
    std::string finalOutput() {
        if (!GetParam().onTerminal) {
            EXPECT_EQ(0, waitChild(&child, 30000)) << child.output;
            return child.output;
        }
        // "Done." is the last text; the program then pauses before it ends and its pane closes.
        EXPECT_TRUE(pane.waitFor("\nDone.\n", 30000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return pane.screen();
    }
};

}  // namespace

TEST_P(ProgressTest, ShownWhileTheDataMovesAndGoneFromScreenAndLog) {
    if (GetParam().receiverRole) {
        watcher.lineStart = "Rcv BIG.BIN";
        uint8_t session = 0;
        ASSERT_NO_FATAL_FAILURE(offerBigFile(&session));
        sendData(session, [&] { watcher.look(); });
        ASSERT_EQ(0, sendMessage(session, controlMessage({.code = "002"})));
        EXPECT_EQ("000", fieldOf(receiveMessage(session).bytes, 20, 5));
        nbHangUp(0, session);
    } else {
        watcher.lineStart = "Send ";
        uint8_t session = 0;
        ASSERT_NO_FATAL_FAILURE(acceptBigFile(&session));
        receiveData(session, [&] { watcher.look(); });
        Message end = receiveMessage(session);
        EXPECT_EQ("002", fieldOf(end.bytes, 20, 5));
        ASSERT_EQ(0, sendMessage(session, controlMessage({.code = "000"})));
    }
    std::string output = finalOutput();
    std::string log = readFile(dir / "SKIFLINK.LOG");
    std::string totals = "(File copied)\n        1 file(s) copied. (" +
                         std::to_string(GetParam().receiverRole ? RECEIVED_SIZE : SENT_SIZE) +
                         " bytes)";
    EXPECT_NE(std::string::npos, log.find(totals)) << log;
    EXPECT_EQ(std::string::npos, log.find("MB/s")) << log;
    if (GetParam().onTerminal) {
        // The rate and the amount moved change as the data moves.
        EXPECT_GE(watcher.seen.size(), 3u);
        bool shown = false;
        for (const std::string& s : watcher.seen) shown |= s.find(" MB (") != std::string::npos;
        EXPECT_TRUE(shown);
        // "(File copied)" is said once it is so, not while the data moves.
        EXPECT_FALSE(watcher.verdictEarly);
        EXPECT_EQ(linesOf(log), linesOf(output));
    } else {
        EXPECT_EQ(log, output);
    }
}

// Ctrl+C on a terminal, SIGINT from elsewhere: a sender goes on to the end of the file under
// way and says so on its line at once; a receiver stops before its next message and has
// nothing to announce. Neither word reaches the log or redirected output.
TEST_P(ProgressTest, AStopIsToldAtOnceWhereTheRunGoesOnToTheEndOfTheFile) {
    const std::string note = "Stopping after this file; Ctrl+C again stops now.";
    std::set<std::string> noted;  // the lines that showed it
    bool stopped = false;
    auto stopAndLook = [&] {
        if (!stopped) {
            stopped = true;
            if (GetParam().onTerminal)
                ASSERT_TRUE(pane.sendKeys("C-c"));
            else
                killChild(&child, SIGINT);
            return;
        }
        if (!GetParam().onTerminal) return;
        for (const std::string& line : linesOf(pane.screen()))
            if (line.find(note) != std::string::npos) noted.insert(line);
    };
    if (GetParam().receiverRole) {
        uint8_t session = 0;
        ASSERT_NO_FATAL_FAILURE(offerBigFile(&session));
        // The receiver ends the session once it has seen the signal.
        for (size_t sent = 0, n = 0; sent < RECEIVED_SIZE; sent += 20000, ++n) {
            if (sendMessage(session, std::string(20000, 'p')) != 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            if (n % 10 == 9) stopAndLook();
        }
        nbHangUp(0, session);
        ASSERT_TRUE(waitFor("Stopped by SIGINT.")) << pane.screen() << child.output;
    } else {
        uint8_t session = 0;
        ASSERT_NO_FATAL_FAILURE(acceptBigFile(&session));
        receiveData(session, stopAndLook);
        EXPECT_EQ("002", fieldOf(receiveMessage(session).bytes, 20, 5));
        ASSERT_EQ(0, sendMessage(session, controlMessage({.code = "000"})));
    }
    std::string output;
    if (GetParam().onTerminal) {
        EXPECT_TRUE(pane.waitFor("\nDone.\n", 30000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        output = pane.history();
    } else {
        EXPECT_EQ(1, waitChild(&child, 30000)) << child.output;
        output = child.output;
    }
    std::string log = readFile(dir / "SKIFLINK.LOG");
    EXPECT_NE(std::string::npos, log.find("\nStopped by SIGINT.\n")) << log;
    EXPECT_EQ(std::string::npos, log.find(note)) << log;
    if (!GetParam().onTerminal) {
        EXPECT_EQ(log, output);
        return;
    }
    // The terminal itself echoes the key where the cursor stood.
    for (size_t at; (at = output.find("^C")) != std::string::npos;) output.erase(at, 2);
    EXPECT_EQ(linesOf(log), linesOf(output));
    if (GetParam().receiverRole) {
        EXPECT_TRUE(noted.empty()) << *noted.begin();
        return;
    }
    // The file's own progress stays beside the note while the rest of it moves.
    ASSERT_FALSE(noted.empty()) << pane.screen();
    bool besideProgress = false;
    for (const std::string& line : noted) {
        EXPECT_EQ(0u, line.rfind("Send ", 0)) << line;
        besideProgress |= line.find(" MB/s  Stopping") != std::string::npos;
    }
    EXPECT_TRUE(besideProgress);
    EXPECT_NE(std::string::npos,
              log.find("(File copied)\nStopped by SIGINT.\n        1 file(s) copied. (" +
                       std::to_string(SENT_SIZE) + " bytes)"))
        << log;
}

INSTANTIATE_TEST_SUITE_P(Roles, ProgressTest, ::testing::ValuesIn(ROLE_CASES), caseName);

namespace {

struct SecondStopTest : ProgressTest {};

const Case SENDER_CASES[] = {ROLE_CASES[1], ROLE_CASES[3]};

}  // namespace

// What the note promises: the stop signal again ends the sender at once, in the middle of the
// file, as a kill would.
TEST_P(SecondStopTest, EndsTheSenderAtOnce) {
    uint8_t session = 0;
    ASSERT_NO_FATAL_FAILURE(acceptBigFile(&session));
    auto stop = [&] {
        if (GetParam().onTerminal)
            ASSERT_TRUE(pane.sendKeys("C-c"));
        else
            killChild(&child, SIGINT);
    };
    size_t got = 0;
    int n = 0;
    for (; got < SENT_SIZE && n < 2000; ++n) {
        Message m = receiveMessage(session);
        if (m.rc != 0) break;
        got += m.bytes.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (n == 20) stop();
        if (n == 120) {
            if (GetParam().onTerminal) {
                EXPECT_TRUE(pane.waitFor("Ctrl+C again stops now.", 5000)) << pane.screen();
            }
            stop();
        }
    }
    EXPECT_GT(n, 120);
    EXPECT_LT(got, SENT_SIZE);
    if (GetParam().onTerminal) {
        EXPECT_TRUE(pane.waitForEnd(15000)) << pane.screen();
    } else {
        EXPECT_EQ(128 + SIGINT, waitChild(&child, 15000)) << child.output;
    }
    std::string log = readFile(dir / "SKIFLINK.LOG");
    EXPECT_EQ(std::string::npos, log.find("Stopped by")) << log;
    EXPECT_EQ(std::string::npos, log.find("Done.")) << log;
}

INSTANTIATE_TEST_SUITE_P(Senders, SecondStopTest, ::testing::ValuesIn(SENDER_CASES), caseName);

// /T=n: between attempts the dots' line says when the next one comes; a stop ends the wait at
// once, and the final screen holds what the log holds.
TEST(RetryNote, SaysWhenTheNextAttemptComes) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    TestNet net;
    TempDir dir;
    ASSERT_EQ(0, system(("cp " + programPath() + " " + shellQuote(dir.path)).c_str()));
    writeFile(dir / "A.TXT", "a");
    Pane pane;
    ASSERT_TRUE(
        pane.start(dir.path, net.env("JOE", 1), {dir / "skiflink", "A.TXT", "TO:NOBODY", "/T=2"}));
    ASSERT_TRUE(pane.waitFor("next attempt at", 15000)) << pane.screen();
    static const std::regex note(
        "Check network for RECEIVER\\.  next attempt at [0-2][0-9]:[0-5][0-9]:[0-5][0-9] \\(2 "
        "more\\)");
    std::string screen = pane.screen();
    EXPECT_TRUE(std::regex_search(screen, note)) << screen;
    ASSERT_TRUE(pane.sendKeys("C-c"));
    ASSERT_TRUE(pane.waitForEnd(15000)) << pane.screen();
    std::string output = pane.history();
    for (size_t at; (at = output.find("^C")) != std::string::npos;) output.erase(at, 2);
    std::string log = readFile(dir / "SKIFLINK.LOG");
    EXPECT_NE(std::string::npos, log.find("\nCheck network for RECEIVER.\nStopped by SIGINT.\n"))
        << log;
    EXPECT_EQ(linesOf(log), linesOf(output));
}

namespace {

// A tree: small files first, then the large one in a subdirectory.
constexpr int TREE_FILES = 12;
constexpr size_t TREE_FILE_SIZE = 20000;

// The transfer's part of the cursor's line at each look, and whether the moving file's own
// progress stood beside it.
struct TreeWatcher {
    const Pane* pane = nullptr;
    std::vector<std::string> transferParts;
    bool besideTheFile = false;
    void look() {
        if (!pane) return;
        std::vector<std::string> lines = linesOf(pane->screen());
        if (lines.empty()) return;
        const std::string& cursorLine = lines.back();
        size_t at = cursorLine.find("  [");
        if (at == std::string::npos) return;
        transferParts.push_back(cursorLine.substr(at));
        // Its full form, or the short one where the transfer's part takes the room.
        besideTheFile |= cursorLine.find("%") < at;
    }
};

struct TreeProgressTest : ProgressTest {
    TreeWatcher tree;
    void SetUp() override {
        ProgressTest::SetUp();
        if (IsSkipped()) return;
        makeDirs(dir / "out/SUB");
        ASSERT_EQ(0, rename((dir / "out/BIG.BIN").c_str(), (dir / "out/SUB/BIG.BIN").c_str()));
        for (int i = 1; i <= TREE_FILES; ++i)
            writeFile(dir / ("out/F" + std::to_string(100 + i) + ".TXT"),
                      std::string(TREE_FILE_SIZE, 't'));
    }
    void look() {
        if (GetParam().onTerminal) tree.pane = &pane;
        tree.look();
    }
    // The test sends the tree to the program, slowly enough to watch.
    void sendTree(uint8_t session) {
        for (int i = 1; i <= TREE_FILES; ++i) {
            HeaderSpec h;
            h.fileName = "F" + std::to_string(100 + i) + ".TXT";
            h.fileSize = "00020000";
            ASSERT_EQ(0, sendMessage(session, controlMessage(h)));
            ASSERT_EQ("003", fieldOf(receiveMessage(session).bytes, 20, 5));
            ASSERT_EQ(0, sendMessage(session, std::string(TREE_FILE_SIZE, 't')));
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
            look();
        }
        HeaderSpec big;
        big.fileName = "BIG.BIN";
        big.fileSize = "03000000";
        ASSERT_EQ(0, sendMessage(session, controlMessage(big)));
        ASSERT_EQ("003", fieldOf(receiveMessage(session).bytes, 20, 5));
        sendData(session, [&] { look(); });
        ASSERT_EQ(0, sendMessage(session, controlMessage({.code = "002"})));
        EXPECT_EQ("000", fieldOf(receiveMessage(session).bytes, 20, 5));
    }
    // The test receives the tree from the program, answering each header after a pause.
    void receiveTree(uint8_t session) {
        for (int n = 0; n < TREE_FILES + 2; ++n) {
            Message m = receiveMessage(session);
            ASSERT_EQ(0, m.rc);
            if (fieldOf(m.bytes, 20, 5) == "002") {
                ASSERT_EQ(0, sendMessage(session, controlMessage({.code = "000"})));
                return;
            }
            size_t size = std::stoul(fieldOf(m.bytes, 295, 10));
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
            look();
            ASSERT_EQ(0, sendMessage(session, controlMessage({.code = "003"})));
            if (size == SENT_SIZE) {
                receiveData(session, [&] { look(); });
                continue;
            }
            for (size_t got = 0; got < size;) {
                Message data = receiveMessage(session);
                ASSERT_EQ(0, data.rc);
                got += data.bytes.size();
            }
        }
        ADD_FAILURE() << "no end of the transfer";
    }
};

}  // namespace

TEST_P(TreeProgressTest, FilesBytesAndRateChangeAsTheTreeMovesAndLeaveNoTrace) {
    if (GetParam().receiverRole) {
        start("JACK", 2, {"FROM:JOE", "in", "/X"});
        ASSERT_TRUE(waitFor("Waiting for files")) << pane.screen() << child.output;
        ASSERT_TRUE(startStation(net, 1, SENDER));
        uint8_t session = 0;
        ASSERT_EQ(0, nbCall(0, SENDER, RECEIVER, &session));
        sendTree(session);
        nbHangUp(0, session);
    } else {
        ASSERT_TRUE(startStation(net, 2, RECEIVER));
        start("JOE", 1, {"out", "TO:JACK", "/S"});
        uint8_t session = listenFor(RECEIVER, SENDER, 15000);
        ASSERT_NE(0, session);
        receiveTree(session);
    }
    size_t bytes =
        TREE_FILES * TREE_FILE_SIZE + (GetParam().receiverRole ? RECEIVED_SIZE : SENT_SIZE);
    std::string totals =
        std::to_string(TREE_FILES + 1) + " file(s) copied. (" + std::to_string(bytes) + " bytes)";
    if (!GetParam().onTerminal) {
        std::string output = finalOutput();
        EXPECT_NE(std::string::npos, output.find(totals)) << output;
        EXPECT_EQ(readFile(dir / "SKIFLINK.LOG"), output);
        return;
    }
    ASSERT_TRUE(pane.waitFor("\nDone.\n", 30000));
    std::string history = pane.history();
    std::string log = readFile(dir / "SKIFLINK.LOG");
    EXPECT_NE(std::string::npos, log.find(totals)) << log;
    EXPECT_EQ(linesOf(log), linesOf(history));

    // The count of files goes up as they arrive, the bytes and the rate with it; and the large
    // file's progress shows beside the tree's. The sender, which counted the tree before it
    // began, says of how many and how long is left.
    static const std::regex form(
        "  \\[([0-9]+)( of ([0-9]+))? files?, [0-9]+\\.[0-9] [kMG]B( of [0-9]+\\.[0-9] [kMG]B)?, "
        "[0-9]+\\.[0-9] [kMG]B/s(, [0-9:]+ left)?\\]");
    std::set<std::string> distinct;
    long lastCount = 0;
    bool counted = false;
    for (const std::string& part : tree.transferParts) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(part, m, form)) << part;
        long count = std::stol(m[1]);
        EXPECT_GE(count, lastCount) << part;
        lastCount = count;
        distinct.insert(part);
        if (m[2].matched) {
            EXPECT_EQ(TREE_FILES + 1, std::stol(m[3])) << part;
            counted |= m[5].matched;
        }
    }
    EXPECT_EQ(!GetParam().receiverRole, counted) << "of how many, and the time left";
    EXPECT_GE(distinct.size(), 3u);
    EXPECT_GE(lastCount, TREE_FILES - 1);
    EXPECT_TRUE(tree.besideTheFile);
}

INSTANTIATE_TEST_SUITE_P(Roles, TreeProgressTest, ::testing::ValuesIn(ROLE_CASES), caseName);

TEST(ProgressText, FullAndShortForms) {
    struct Row {
        bool full;
        uint32_t moved, size;
        uint64_t elapsedMs;
        const char* text;
    } rows[] = {
        {true, 151300000, 400000000, 250, "  151.3 of 400.0 MB (37%) at 605.2 MB/s"},
        {false, 151300000, 400000000, 250, "  37% 605.2 MB/s"},
        {true, 999999999, 999999999, 1000, "  1000.0 of 1000.0 MB (100%) at 1000.0 MB/s"},
        {true, 0, 0, 0, "  0.0 of 0.0 MB (100%) at 0.0 MB/s"},
    };
    for (const Row& r : rows) {
        char text[96];
        formatProgress(text, sizeof text, r.full, r.moved, r.size, r.elapsedMs);
        EXPECT_STREQ(r.text, text);
    }
}

TEST(ProgressText, StopNoteTheFullestThatFits) {
    const std::string full = "  Stopping after this file; Ctrl+C again stops now.";
    const std::string shorter = "  Stops after this file (Ctrl+C: now)";
    const std::string bare = "  Stops after this file";
    const std::string shortest = "  Stopping";
    struct Row {
        size_t room;
        std::string text;
    } rows[] = {
        {80, full},
        {full.size(), full},
        {full.size() - 1, shorter},
        {shorter.size() - 1, bare},
        {bare.size(), bare},
        {bare.size() - 1, shortest},
        {shortest.size() - 1, ""},
        {0, ""},
    };
    for (const Row& r : rows) {
        char text[96];
        composeStopNote(text, sizeof text, r.room, "Ctrl+C");
        EXPECT_EQ(r.text, text) << r.room;
    }
    char text[96];
    composeStopNote(text, sizeof text, 80, "SIGTERM");
    EXPECT_STREQ("  Stopping after this file; SIGTERM again stops now.", text);
}

TEST(ProgressText, TransferFormsAndTheFullestThatFits) {
    struct TransferRow {
        bool full;
        TransferProgressView t;
        const char* text;
    } transferRows[] = {
        {true, {1, 20000, 20000, 1000, 0, 0}, "  [1 file, 20.0 kB, 20.0 kB/s]"},
        {true, {1234, 56700000, 56700000, 4610, 0, 0}, "  [1234 files, 56.7 MB, 12.3 MB/s]"},
        {true, {5, 2500000000, 3000000000, 1000, 0, 0}, "  [5 files, 2.5 GB, 3.0 GB/s]"},
        {true, {2, 0, 0, 0, 0, 0}, "  [2 files, 0.0 kB, 0.0 kB/s]"},
        {false, {1234, 56700000, 56700000, 4610, 0, 0}, "  [1234 files]"},
        // Counted ahead: of how many, and the time left, by bytes or by files, whichever is
        // longer.
        {true, {100, 1000000, 1000000, 2000, 1000, 2000000},
         "  [100 of 1000 files, 1.0 MB of 2.0 MB, 500.0 kB/s, 0:18 left]"},
        {true, {1, 100000000, 100000000, 1000, 2, 7300000000},
         "  [1 of 2 files, 100.0 MB of 7.3 GB, 100.0 MB/s, 1:12 left]"},
        {true, {10, 3000000, 3000000, 1000, 20000, 6000000000},
         "  [10 of 20000 files, 3.0 MB of 6.0 GB, 3.0 MB/s, 33:19 left]"},
        {true, {10, 3000000, 3000000, 1000, 20000, 60000000000},
         "  [10 of 20000 files, 3.0 MB of 60.0 GB, 3.0 MB/s, 5:33:19 left]"},
        {false, {100, 1000000, 1000000, 2000, 1000, 2000000}, "  [100 of 1000 files]"},
        // A count that came out short of what moved is no count.
        {true, {5, 500, 500, 1000, 3, 400}, "  [5 files, 0.5 kB, 0.5 kB/s]"},
    };
    for (const TransferRow& r : transferRows) {
        char text[96];
        formatTransferProgress(text, sizeof text, r.full, r.t);
        EXPECT_STREQ(r.text, text);
    }

    const FileProgressView file = {151300000, 400000000, 250};
    const TransferProgressView tree = {12, 3400000, 154700000, 5000, 0, 0};
    const std::string fileFull = "  151.3 of 400.0 MB (37%) at 605.2 MB/s";
    const std::string fileShort = "  37% 605.2 MB/s";
    const std::string treeFull = "  [12 files, 3.4 MB, 30.9 MB/s]";
    const std::string treeShort = "  [12 files]";
    struct ComposeRow {
        bool withFile, withTree;
        size_t room;
        std::string text;
    } composeRows[] = {
        {true, true, 80, fileFull + treeFull},
        {true, true, (fileFull + treeFull).size(), fileFull + treeFull},
        {true, true, (fileFull + treeFull).size() - 1, fileShort + treeFull},
        {true, true, (fileShort + treeFull).size() - 1, fileShort + treeShort},
        {true, true, (fileShort + treeShort).size() - 1, fileShort},
        {true, true, fileShort.size() - 1, ""},
        {true, false, 80, fileFull},
        {true, false, fileFull.size() - 1, fileShort},
        {false, true, 80, treeFull},
        {false, true, treeFull.size() - 1, treeShort},
        {false, true, treeShort.size() - 1, ""},
        {false, false, 80, ""},
    };
    for (const ComposeRow& r : composeRows) {
        char text[160];
        composeProgress(text, sizeof text, r.room, r.withFile ? &file : nullptr,
                        r.withTree ? &tree : nullptr);
        EXPECT_EQ(r.text, text) << r.withFile << r.withTree << " room " << r.room;
    }
}
