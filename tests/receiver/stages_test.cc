// The receiver's middle layer: the plan of a file, when data is due, and the order in which the
// ledger says what came of the files, played through a scripted link into the real session.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cmdline/text.h"
#include "io/transfer.h"
#include "netbios/ncb.h"
#include "platform/stopSignals.h"
#include "platform/worker.h"
#include "protocol/creditFlow.h"
#include "protocol/creditMessages.h"
#include "protocol/dataPhase.h"
#include "protocol/digest.h"
#include "protocol/statusText.h"
#include "receiver/arrival.h"
#include "receiver/finishing.h"
#include "receiver/receiverSession.h"
#include "receiver/window.h"
#include "support/extendedHeaders.h"
#include "support/testDirs.h"

namespace {

constexpr Flow WINDOW = {FEATURE_FLOW, 32, FLOW_DATA_SIZE};
constexpr Flow WINDOW_OF_ONE = {FEATURE_FLOW, 1, FLOW_DATA_SIZE};
constexpr Flow DIGESTS = {FEATURE_FLOW | FEATURE_DIGEST, 32, FLOW_DATA_SIZE};
constexpr Flow CREDIT = {FEATURE_FLOW | FEATURE_DIGEST | FEATURE_CREDIT, 32, FLOW_DATA_SIZE};

struct PlanRow {
    const char* what;
    uint8_t entry;
    uint8_t verdict;
    KnownKind known;
    uint64_t size;
    bool madeLater;  // the target has no temporary file yet
    bool cameFirst;  // its data was read before its reply
    Flow flow;
    Completion how;
    bool digests;
};

TEST(ReceiverPlan, OneCompletionPerFileFromItsVerdictWhatIsHeldAndTheFlow) {
    const PlanRow rows[] = {
        {"a directory", ENTRY_TYPE_DIRECTORY, 3, KNOWN_NOTHING, 0, false, false, DIGESTS,
         Completion::entry, false},
        {"a refused file", ENTRY_TYPE_FILE, 2, KNOWN_NOTHING, 5, false, false, DIGESTS,
         Completion::refused, false},
        {"lock-step", ENTRY_TYPE_FILE, 3, KNOWN_NOTHING, 5, false, false, LOCK_STEP,
         Completion::streamed, false},
        {"a small file in a window", ENTRY_TYPE_FILE, 3, KNOWN_NOTHING, 5, false, false, WINDOW,
         Completion::takenFirst, false},
        {"a window of one still takes it first", ENTRY_TYPE_FILE, 4, KNOWN_NOTHING, 5, false, false,
         WINDOW_OF_ONE, Completion::takenFirst, false},
        {"one message exactly", ENTRY_TYPE_FILE, 3, KNOWN_NOTHING, FLOW_DATA_SIZE, false, false,
         WINDOW, Completion::takenFirst, false},
        {"more than one message", ENTRY_TYPE_FILE, 3, KNOWN_NOTHING, FLOW_DATA_SIZE + 1, false,
         false, WINDOW, Completion::streamed, false},
        {"digests, its file made later", ENTRY_TYPE_FILE, 3, KNOWN_NOTHING, 5, true, false, DIGESTS,
         Completion::madeLater, true},
        {"digests, its file made at once", ENTRY_TYPE_FILE, 3, KNOWN_NOTHING, 5, false, false,
         DIGESTS, Completion::takenFirst, true},
        {"a candidate waits for the claim", ENTRY_TYPE_FILE, 4, KNOWN_CANDIDATE, 5, false, false,
         DIGESTS, Completion::streamed, true},
        {"on credit, a small file as in a window", ENTRY_TYPE_FILE, 3, KNOWN_NOTHING, 5, true,
         false, CREDIT, Completion::madeLater, true},
        {"on credit, a large file streams after its marker", ENTRY_TYPE_FILE, 3, KNOWN_NOTHING,
         FLOW_DATA_SIZE + 1, false, false, CREDIT, Completion::streamed, true},
        {"on credit, a small file whose data came before its reply", ENTRY_TYPE_FILE, 4,
         KNOWN_NOTHING, 5, true, true, CREDIT, Completion::cameFirst, true},
        {"on credit, refused after its data came first", ENTRY_TYPE_FILE, 48, KNOWN_NOTHING, 5,
         true, true, CREDIT, Completion::refused, false},
        {"a partial file waits for the claim", ENTRY_TYPE_FILE, 4, KNOWN_PARTIAL, 5, false, false,
         DIGESTS, Completion::streamed, true},
    };
    for (const PlanRow& row : rows) {
        Arrival a = {};
        a.entry = row.entry;
        a.verdict = row.verdict;
        a.known.kind = row.known;
        a.offer.status.fileSize = row.size;
        a.target.temp.fd = row.madeLater ? -1 : 7;
        a.cameFirst = row.cameFirst;
        Plan plan = planFor(a, row.flow);
        EXPECT_EQ(int(row.how), int(plan.how)) << row.what;
        EXPECT_EQ(row.digests, plan.digests) << row.what;
    }
}

struct DueRow {
    const char* what;
    Flow flow;
    WindowEvent event;
    size_t open;
    uint64_t size;
    bool due;
};

TEST(ReceiverWindow, DataIsDueAtThePointsBothSidesKnow) {
    const DueRow rows[] = {
        {"lock-step: every header", LOCK_STEP, WindowEvent::header, 1, 5, true},
        {"a header inside the window", WINDOW, WindowEvent::header, 31, 5, false},
        {"the header that fills it", WINDOW, WindowEvent::header, 32, 5, true},
        {"a window of one fills at once", WINDOW_OF_ONE, WindowEvent::header, 1, 5, true},
        {"1 MiB waits", WINDOW, WindowEvent::header, 1, FLOW_LARGE_FILE, false},
        {"above 1 MiB", WINDOW, WindowEvent::header, 1, FLOW_LARGE_FILE + 1, true},
        {"a flush", WINDOW, WindowEvent::flush, 3, 0, true},
        {"the end", WINDOW, WindowEvent::end, 3, 0, true},
        {"the end in lock-step", LOCK_STEP, WindowEvent::end, 0, 0, true},
        {"on credit: every header", CREDIT, WindowEvent::header, 1, 5, true},
        {"on credit: a large file's header, its marker next", CREDIT, WindowEvent::header, 1,
         FLOW_LARGE_FILE + 1, true},
    };
    for (const DueRow& row : rows)
        EXPECT_EQ(row.due, dataDue(row.flow, row.event, row.open, row.size)) << row.what;
}

// On credit a marker may come wherever a header may: it must name the oldest open file, an
// accepted large one whose data has not come, from where that file's data is to start.
TEST(ReceiverWindow, OnCreditAMarkerIsTheOneTheOldestOpenFileWaitsFor) {
    auto open = [](uint8_t verdict, Completion how, uint32_t number, uint64_t from) {
        Arrival a = {};
        a.verdict = verdict;
        a.plan.how = how;
        a.number = number;
        a.dataFrom = from;
        return a;
    };
    const uint64_t HELD = uint64_t(16) << 20;
    const Arrival large = open(3, Completion::streamed, 3, 0);
    const Arrival resumed = open(4, Completion::streamed, 3, HELD);
    const Arrival small = open(3, Completion::takenBehind, 4, 0);
    const Arrival nextLarge = open(3, Completion::streamed, 5, 0);
    struct Row {
        const char* what;
        std::vector<Arrival> open;
        uint32_t number;
        uint64_t from;
        bool expected;
    } rows[] = {
        {"nothing open", {}, 1, 0, false},
        {"the oldest, a large file waiting", {large, small}, 3, 0, true},
        {"another file's number", {large, small}, 4, 0, false},
        {"a later large file before the oldest", {large, small, nextLarge}, 5, 0, false},
        {"from elsewhere than the start before the claim's word", {large}, 3, HELD, false},
        {"after a word that the partial file holds: from HELD", {resumed}, 3, HELD, true},
        {"after that word, from the start", {resumed}, 3, 0, false},
        {"a small file has no marker", {small}, 4, 0, false},
    };
    for (const Row& row : rows) {
        Window w;
        w.open.assign(row.open.begin(), row.open.end());
        EXPECT_EQ(row.expected, markerExpected(w, row.number, row.from)) << row.what;
    }
    Window w;
    EXPECT_FALSE(largeAhead(w, CREDIT));
    w.open.push_back(large);
    EXPECT_FALSE(largeAhead(w, CREDIT)) << "the newest header alone";
    w.open.push_back(small);
    EXPECT_TRUE(largeAhead(w, CREDIT));
    EXPECT_FALSE(largeAhead(w, DIGESTS)) << "a window holds its files for other reasons";
}

// What a session said, in order: every message, and a held verdict as one of its own.
struct Said {
    std::vector<std::string> lines;
};

SessionOutput recording(Said* said) {
    SessionOutput out = {};
    out.context = said;
    out.message = [](void* c, int kind, const char* text) {
        static const char* const KINDS[] = {"", "", "warning: ", "error: "};
        static_cast<Said*>(c)->lines.push_back(KINDS[kind & 3] + std::string(text));
    };
    out.verdict = [](void* c, const char* text) {
        static_cast<Said*>(c)->lines.push_back(text);
    };
    out.verdictsWait = [](void*) { return false; };
    out.transientRoom = [](void*) { return 0; };
    out.fileBegins = [](void*, uint64_t) {};
    out.fileMoved = [](void*, uint64_t) {};
    out.fileEnds = [](void*) {};
    out.transferBegins = [](void*, const TransferTotals*) {};
    out.transferExpected = [](void*, long, uint64_t) {};
    out.transferShown = [](void*) {};
    out.nextAttempt = [](void*, uint32_t, unsigned) {};
    return out;
}

// A sender played as a script of messages; what the receiver sends is kept. Before the
// receive of message n, beforeReceive(n) runs; past the script the session is closed.
struct Script {
    std::vector<std::string> toReceive;
    std::vector<std::string> sent;
    size_t next = 0;
    std::function<void(size_t)> beforeReceive;
};

MessageLink scripted(Script* s) {
    MessageLink link = {};
    link.context = s;
    link.send = [](void* c, const uint8_t* bytes, uint16_t length, bool) -> uint8_t {
        static_cast<Script*>(c)->sent.emplace_back(reinterpret_cast<const char*>(bytes), length);
        return NRC_GOOD;
    };
    link.receive = [](void* c, uint8_t* buffer, uint16_t capacity, uint16_t* length) -> uint8_t {
        Script& s = *static_cast<Script*>(c);
        if (s.beforeReceive) s.beforeReceive(s.next);
        if (s.next >= s.toReceive.size()) return NRC_SESSION_CLOSED;
        const std::string& m = s.toReceive[s.next++];
        if (m.size() > capacity) return NRC_INCOMPLETE;
        memcpy(buffer, m.data(), m.size());
        *length = uint16_t(m.size());
        return NRC_GOOD;
    };
    return link;
}

ExtensionRecord offering(ExtensionRecord r, uint32_t features) {
    r.features = features;
    r.window = FLOW_WINDOW;
    r.dataSize = FLOW_DATA_SIZE;
    return r;
}

std::string fileHeader(const std::string& name, uint64_t size, uint32_t features) {
    return withRecord({}, offering(fileRecord("", name, size), features));
}

std::string flush(uint32_t features) {
    ExtensionRecord r = offering({}, features);
    r.kind = EXT_FLUSH;
    HeaderSpec h;
    h.fileName = "..";
    return withRecord(h, r);
}

// Data with its digest behind it, as the one message of a chunk.
std::string withDigest(const std::string& data) {
    Digest d = digestOf(data.data(), data.size());
    return data + std::string(reinterpret_cast<const char*>(d.bytes), DIGEST_SIZE);
}

struct Served {
    int result;
    Said said;
    std::vector<std::string> sent;
};

Served serve(Script* script, const std::string& target, bool replaceFiles = false) {
    static uint8_t block[TRANSFER_BLOCK_SIZE + DATA_BLOCK_SIZE];
    Served served = {};
    MessageLink link = scripted(script);
    Transfer t = {0, 0, block, nullptr, block + TRANSFER_BLOCK_SIZE, {}, LOCK_STEP, {}, &link};
    ReceiverOptions o = {"JACK_SKIFRCV", "JOE_SKIFMT", "JACK", false, false, true, false, {}};
    copyText(o.target.directory, sizeof o.target.directory, target.c_str());
    o.target.replaceFiles = replaceFiles;
    SessionOutput out = recording(&served.said);
    served.result = serveConnected(&t, o, out, "JOE");
    served.sent = script->sent;
    return served;
}

// The index of the first line that holds text, or -1.
int lineOf(const Said& said, const std::string& text) {
    for (size_t i = 0; i < said.lines.size(); ++i)
        if (said.lines[i].find(text) != std::string::npos) return int(i);
    return -1;
}

std::string joined(const Said& said) {
    std::string all;
    for (const std::string& l : said.lines) all += "[" + l + "]";
    return all;
}

// The session with a stop that comes with the second message of B.TXT's data; what it said
// goes to the standard error on one line, and it exits with its result.
[[noreturn]] void stopInsideAFileTakenFirst(const std::string& target) {
    osCatchStopSignals();
    Script script;
    script.toReceive = {fileHeader("A.TXT", 1, FEATURE_FLOW), "a",
                        fileHeader("B.TXT", 10, FEATURE_FLOW), flush(FEATURE_FLOW), "bbbbb"};
    script.beforeReceive = [](size_t n) {
        if (n == 4) raise(SIGINT);
    };
    Served served = serve(&script, target);
    std::string all;
    for (const std::string& l : served.said.lines) all += l + " | ";
    for (char& c : all)
        if (c == '\n') c = ' ';
    fprintf(stderr, "%s\n", all.c_str());
    exit(served.result);
}

}  // namespace

// A stop in the middle of a file taken first: the file's line comes first, then what came of
// it, as for any other file. The run is in a process of its own, which alone sees the stop.
TEST(ReceiverLedger, AStopInsideAFileTakenFirstIsSaidAfterItsLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir target;
    EXPECT_EXIT(stopInsideAFileTakenFirst(target.path), testing::ExitedWithCode(1),
                "Rcv B\\.TXT .*warning: Incomplete file not kept\\. .*Stopped by SIGINT\\.");
    EXPECT_FALSE(fileExists(target / "B.TXT"));
}

namespace {

struct LedgerRow {
    const char* name;
    std::string data;     // the data message as sent, digest and all
    uint8_t outcome;      // what the done message says of it
    const char* line;     // a line that follows the file's own, or ""
};

}  // namespace

// Files of one window whose data arrives whole or damaged: the workers finish the whole ones
// later and out of turn, and still every file's lines come in the order of the headers, and so
// do the outcomes in the done messages, all before the end reply.
TEST(ReceiverLedger, LinesAndOutcomesComeInTheOrderOfTheHeaders) {
    const LedgerRow rows[] = {
        {"A.TXT", withDigest("aaaa"), OUTCOME_KEPT, ""},
        {"B.TXT", "bbbb" + std::string(DIGEST_SIZE, 'x'), OUTCOME_DAMAGED,
         "error: File arrived damaged; not kept."},
        {"C.TXT", withDigest("cccc"), OUTCOME_KEPT, ""},
        {"D.TXT", withDigest(std::string(4, '\0')), OUTCOME_KEPT, ""},
        {"E.TXT", "ee", OUTCOME_DAMAGED, "error: File arrived damaged; not kept."},
        {"F.TXT", withDigest("ffff"), OUTCOME_KEPT, ""},
    };
    const uint32_t features = FEATURE_FLOW | FEATURE_DIGEST;
    TempDir target;
    Script script;
    // The first file goes in lock-step, the window opens with the second.
    script.toReceive.push_back(fileHeader("FIRST.TXT", 1, features));
    script.toReceive.push_back(withDigest("1"));
    for (const LedgerRow& row : rows) script.toReceive.push_back(fileHeader(row.name, 4, features));
    script.toReceive.push_back(flush(features));
    for (const LedgerRow& row : rows) script.toReceive.push_back(row.data);
    script.toReceive.push_back(controlMessage({.code = "002"}));
    Served served = serve(&script, target.path);
    ASSERT_EQ(0, served.result) << joined(served.said);

    int last = lineOf(served.said, "Rcv FIRST.TXT");
    ASSERT_GE(last, 0) << joined(served.said);
    for (const LedgerRow& row : rows) {
        int line = lineOf(served.said, std::string("Rcv ") + row.name);
        EXPECT_GT(line, last) << row.name << joined(served.said);
        if (row.line[0]) {
            ASSERT_LT(size_t(line + 1), served.said.lines.size());
            EXPECT_EQ(row.line, served.said.lines[size_t(line) + 1]) << row.name;
        }
        last = line;
        EXPECT_EQ(row.outcome == OUTCOME_KEPT, fileExists(target / row.name)) << row.name;
    }
    EXPECT_GE(lineOf(served.said, "        5 file(s) copied. (17 bytes)"), 0)
        << joined(served.said);

    // Every outcome, in order, before the end reply, which is the last message.
    std::vector<uint8_t> outcomes;
    for (size_t i = 0; i + 1 < served.sent.size(); ++i) {
        DoneOutcomes done = {};
        const std::string& m = served.sent[i];
        if (readDoneMessage(reinterpret_cast<const uint8_t*>(m.data()), uint16_t(m.size()),
                            &done) != DONE_OK)
            continue;
        outcomes.insert(outcomes.end(), done.outcomes, done.outcomes + done.count);
    }
    std::vector<uint8_t> expected = {OUTCOME_KEPT};
    for (const LedgerRow& row : rows) expected.push_back(row.outcome);
    EXPECT_EQ(expected, outcomes);
    ASSERT_FALSE(served.sent.empty());
    EXPECT_EQ("000", fieldOf(served.sent.back(), 20, 5));
}

namespace {

constexpr uint32_t CREDIT_OFFER = FEATURE_FLOW | FEATURE_DIGEST | FEATURE_CREDIT;

std::string marker(uint32_t number, uint64_t from) {
    std::string m(TRANSFER_BLOCK_SIZE, '\0');
    uint16_t length = 0;
    writeDataMarker(reinterpret_cast<uint8_t*>(m.data()), DataMarker{number, from}, &length);
    return m.substr(0, length);
}

// The first file in lock-step, whose reply agrees to the credit; the credit's headers follow.
std::vector<std::string> creditSession(std::vector<std::string> onCredit) {
    std::vector<std::string> all = {fileHeader("FIRST.TXT", 1, CREDIT_OFFER), withDigest("1")};
    all.insert(all.end(), onCredit.begin(), onCredit.end());
    all.push_back(controlMessage({.code = "002"}));
    return all;
}

// The highest file limit the receiver granted in its messages, the acknowledgement's first
// grant included.
uint32_t filesGranted(const std::vector<std::string>& sent) {
    uint32_t most = 0;
    for (const std::string& m : sent) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(m.data());
        CreditGrant grant = {};
        ExtensionRecord r;
        if (readCreditMessage(bytes, uint16_t(m.size()), &grant) == CREDIT_MESSAGE_OK)
            most = std::max(most, grant.filesLimit);
        else if (readMessageExtension(bytes, m.size(), &r) == EXT_OK &&
                 r.kind == EXT_ACKNOWLEDGEMENT && r.credit.hasGrant)
            most = std::max(most, r.credit.grant.filesLimit);
    }
    return most;
}

}  // namespace

// On credit the receiver reads what comes right behind each header: a small file's one message
// (dropped when it refused the file), a large accepted file's marker and then its data; and it
// renews the credit as files settle. Anything else there is out of step.
TEST(ReceiverCredit, WhatFollowsEachHeaderAndWhatIsOutOfStep) {
    const std::string large(FLOW_DATA_SIZE + 100, 'L');
    std::vector<std::string> manySmall;
    // Two quarters beyond what the finishing ring may hold unsettled: a grant that went early
    // (a receiver about to wait sends what came back 20 ms ago) still has a quarter after it.
    const int many = int(2 * CREDIT_RENEW_FILES + FINISHING_MAX + 4);
    for (int i = 0; i < many; ++i) {
        manySmall.push_back(fileHeader("S" + std::to_string(i) + ".TXT", 1, CREDIT_OFFER));
        manySmall.push_back(withDigest("s"));
    }
    // Read-only targets of the large file's size and stamp, which the claims do not match:
    // refused by the match message, each settles there, and a quarter of the files settled
    // renews the grant (two quarters of them, as above).
    const uint32_t refusals = 2 * CREDIT_RENEW_FILES;
    const uint32_t unchanged = CREDIT_OFFER | FEATURE_UNCHANGED;
    std::vector<std::string> refusedByTheWord = {fileHeader("FIRST.TXT", 1, unchanged),
                                                 withDigest("1")};
    for (uint32_t i = 0; i < refusals; ++i) {
        refusedByTheWord.push_back(
            fileHeader("RO" + std::to_string(i) + ".BIN", large.size(), unchanged));
        refusedByTheWord.push_back(marker(i + 1, 0));
        refusedByTheWord.push_back(std::string(1, char(CLAIM_FILE)) +
                                   std::string(DIGEST_SIZE, 'x'));
    }
    refusedByTheWord.push_back(controlMessage({.code = "002"}));
    // Files behind a large one that waits for its data are held in the window until it has
    // come: a window's worth of them (refused ones settle then), and one header beyond is out of
    // step.
    std::vector<std::string> windowBehind = {fileHeader("L.BIN", large.size(), CREDIT_OFFER)};
    for (uint32_t i = 1; i < CREDIT_WINDOW; ++i) {
        std::string name = (i % 2 ? ".H" : "S") + std::to_string(i);
        windowBehind.push_back(fileHeader(name, 1, CREDIT_OFFER));
        windowBehind.push_back(withDigest("h"));
    }
    std::vector<std::string> beyondTheWindow = windowBehind;
    beyondTheWindow.push_back(fileHeader("ONE.MORE", 1, CREDIT_OFFER));
    beyondTheWindow.push_back(withDigest("h"));
    windowBehind.push_back(marker(1, 0));
    windowBehind.push_back(large.substr(0, FLOW_DATA_SIZE));
    windowBehind.push_back(withDigest(large).substr(FLOW_DATA_SIZE));
    struct Row {
        const char* what;
        std::vector<std::string> messages;
        int result;
        std::vector<std::string> kept, notKept;
        uint32_t grantedAtLeast;
        bool readOnlyTarget = false;
    } rows[] = {
        {"small files, each one's data behind its header",
         creditSession({fileHeader("A.TXT", 4, CREDIT_OFFER), withDigest("aaaa"),
                        fileHeader("B.TXT", 0, CREDIT_OFFER), withDigest("")}),
         0,
         {"A.TXT", "B.TXT"},
         {},
         CREDIT_FILES},
        {"a refused small file's data is read and dropped",
         creditSession({fileHeader(".HIDDEN", 4, CREDIT_OFFER), withDigest("hhhh"),
                        fileHeader("B.TXT", 1, CREDIT_OFFER), withDigest("b")}),
         0,
         {"B.TXT"},
         {".HIDDEN"},
         CREDIT_FILES},
        {"a large file's data behind its marker",
         creditSession({fileHeader("L.BIN", large.size(), CREDIT_OFFER), marker(1, 0),
                        large.substr(0, FLOW_DATA_SIZE), withDigest(large).substr(FLOW_DATA_SIZE),
                        fileHeader("B.TXT", 1, CREDIT_OFFER), withDigest("b")}),
         0,
         {"L.BIN", "B.TXT"},
         {},
         CREDIT_FILES},
        {"a marker that names another file",
         creditSession({fileHeader("L.BIN", large.size(), CREDIT_OFFER), marker(2, 0)}),
         ST_COMMUNICATION_FAILED,
         {},
         {"L.BIN"},
         0},
        {"a marker for a large file behind the oldest one waiting",
         creditSession({fileHeader("L.BIN", large.size(), CREDIT_OFFER),
                        fileHeader("M.BIN", large.size(), CREDIT_OFFER), marker(2, 0)}),
         ST_COMMUNICATION_FAILED,
         {},
         {"L.BIN", "M.BIN"},
         0},
        {"a large file's data after the end message",
         {fileHeader("FIRST.TXT", 1, CREDIT_OFFER), withDigest("1"),
          fileHeader("L.BIN", large.size(), CREDIT_OFFER), controlMessage({.code = "002"}),
          marker(1, 0), large.substr(0, FLOW_DATA_SIZE), withDigest(large).substr(FLOW_DATA_SIZE)},
         0,
         {"L.BIN"},
         {},
         CREDIT_FILES},
        {"a header where the data after the end message is due",
         {fileHeader("FIRST.TXT", 1, CREDIT_OFFER), withDigest("1"),
          fileHeader("L.BIN", large.size(), CREDIT_OFFER), controlMessage({.code = "002"}),
          fileHeader("B.TXT", 1, CREDIT_OFFER)},
         ST_COMMUNICATION_FAILED,
         {},
         {"L.BIN", "B.TXT"},
         0},
        {"a large file's data without its marker",
         creditSession({fileHeader("L.BIN", large.size(), CREDIT_OFFER), large.substr(0, 100)}),
         ST_COMMUNICATION_FAILED,
         {},
         {"L.BIN"},
         0},
        {"a file refused by the word on its claim settles then",
         refusedByTheWord,
         0,
         {},
         {},
         CREDIT_FILES + CREDIT_RENEW_FILES,
         true},
        {"a window of files behind a large one, then its data",
         creditSession(windowBehind),
         0,
         {"L.BIN", "S2", "S" + std::to_string(CREDIT_WINDOW - 2)},
         {".H1"},
         CREDIT_FILES},
        {"a header beyond the window behind a large one",
         creditSession(beyondTheWindow),
         ST_COMMUNICATION_FAILED,
         {},
         {"L.BIN", "S2", "ONE.MORE"},
         0},
        {"a quarter of the files settled renews the grant",
         creditSession(manySmall),
         0,
         {"S0.TXT", "S" + std::to_string(many - 1) + ".TXT"},
         {},
         CREDIT_FILES + CREDIT_RENEW_FILES},
    };
    for (const Row& row : rows) {
        TempDir target;
        for (uint32_t i = 0; row.readOnlyTarget && i < refusals; ++i) {
            std::string path = target / ("RO" + std::to_string(i) + ".BIN");
            writeFile(path, large);
            timespec stamps[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), stamps, 0));
            ASSERT_EQ(0, chmod(path.c_str(), 0444));
        }
        Script script;
        script.toReceive = row.messages;
        Served served = serve(&script, target.path, row.readOnlyTarget);
        if (row.readOnlyTarget) {
            EXPECT_EQ(large, readFile(target / "RO0.BIN")) << row.what;
        }
        EXPECT_EQ(row.result, served.result) << row.what << joined(served.said);
        for (const std::string& name : row.kept)
            EXPECT_TRUE(fileExists(target / name)) << row.what << " " << name;
        for (const std::string& name : row.notKept)
            EXPECT_FALSE(fileExists(target / name)) << row.what << " " << name;
        if (row.grantedAtLeast) {
            EXPECT_LE(row.grantedAtLeast, filesGranted(served.sent)) << row.what;
        }
    }
}

// On credit the headers and small files behind a large file go on while its verdict travels:
// their data is taken as it comes, and their lines and outcomes wait for the large one's, in
// the order of the headers. A later file of the same name replaces it only after it is named.
TEST(ReceiverCredit, FilesBehindALargeOneWaitForItsLineAndItsName) {
    const std::string large(FLOW_DATA_SIZE + 100, 'L');
    const std::string largeData[] = {large.substr(0, FLOW_DATA_SIZE),
                                     withDigest(large).substr(FLOW_DATA_SIZE)};
    TempDir target;
    Script script;
    script.toReceive = creditSession(
        {fileHeader("L.BIN", large.size(), CREDIT_OFFER), fileHeader("A.TXT", 4, CREDIT_OFFER),
         withDigest("aaaa"), fileHeader(".HIDDEN", 4, CREDIT_OFFER), withDigest("hhhh"),
         fileHeader("B.TXT", 2, CREDIT_OFFER), "bb" + std::string(DIGEST_SIZE, 'x'),
         fileHeader("L.BIN", 3, CREDIT_OFFER), withDigest("new"), marker(1, 0), largeData[0],
         largeData[1], fileHeader("C.TXT", 1, CREDIT_OFFER), withDigest("c")});
    Served served = serve(&script, target.path, true);
    ASSERT_EQ(0, served.result) << joined(served.said);

    const char* inOrder[] = {"Rcv FIRST.TXT", "Rcv L.BIN", "Rcv A.TXT", "Rcv .HIDDEN",
                             "Rcv B.TXT",     "Rcv L.BIN", "Rcv C.TXT"};
    int last = -1;
    for (const char* line : inOrder) {
        int at = -1;
        for (size_t i = size_t(last + 1); i < served.said.lines.size() && at < 0; ++i)
            if (served.said.lines[i].find(line) != std::string::npos) at = int(i);
        EXPECT_GT(at, last) << line << joined(served.said);
        last = at;
    }
    EXPECT_EQ("aaaa", readFile(target / "A.TXT"));
    EXPECT_EQ("new", readFile(target / "L.BIN"));
    EXPECT_GE(lineOf(served.said, "Rcv L.BIN           (File replaced)"), 0) << joined(served.said);
    EXPECT_EQ("c", readFile(target / "C.TXT"));
    EXPECT_FALSE(fileExists(target / "B.TXT"));
    EXPECT_FALSE(fileExists(target / ".HIDDEN"));

    std::vector<uint8_t> outcomes;
    for (const std::string& m : served.sent) {
        DoneOutcomes done = {};
        if (readDoneMessage(reinterpret_cast<const uint8_t*>(m.data()), uint16_t(m.size()),
                            &done) == DONE_OK)
            outcomes.insert(outcomes.end(), done.outcomes, done.outcomes + done.count);
    }
    std::vector<uint8_t> expected = {OUTCOME_KEPT,    OUTCOME_KEPT, OUTCOME_KEPT,
                                     OUTCOME_DAMAGED, OUTCOME_KEPT, OUTCOME_KEPT};
    EXPECT_EQ(expected, outcomes);
}

// A directory given up while files wait in it for their turn stays open until every file in the
// window has its name: two large files of the top directory, a small one of another behind them.
TEST(ReceiverCredit, FilesWaitingInTheWindowKeepTheirDirectoryOpen) {
    const std::string large(FLOW_DATA_SIZE + 100, 'L');
    const std::string data[] = {large.substr(0, FLOW_DATA_SIZE),
                                withDigest(large).substr(FLOW_DATA_SIZE)};
    auto inDirectory = [](const std::string& directory, const std::string& name, uint64_t size) {
        return withRecord({}, offering(fileRecord(directory, name, size), CREDIT_OFFER));
    };
    TempDir target;
    makeDirs(target / "D");
    Script script;
    script.toReceive = creditSession(
        {fileHeader("L1.BIN", large.size(), CREDIT_OFFER),
         fileHeader("L2.BIN", large.size(), CREDIT_OFFER), inDirectory("D", "S.TXT", 1),
         withDigest("s"), marker(1, 0), data[0], data[1], marker(2, 0), data[0], data[1]});
    Served served = serve(&script, target.path);
    ASSERT_EQ(0, served.result) << joined(served.said);
    EXPECT_EQ(large, readFile(target / "L1.BIN"));
    EXPECT_EQ(large, readFile(target / "L2.BIN"));
    EXPECT_EQ("s", readFile(target / "D/S.TXT"));
    EXPECT_LT(lineOf(served.said, "Rcv L2.BIN"), lineOf(served.said, "Rcv D/S.TXT"))
        << joined(served.said);
}

// A large file the target may hold: its claim follows its first marker, the receiver's word
// names it, and the data that the word asks for comes behind a second marker, after headers
// that went on meanwhile.
TEST(ReceiverCredit, DataThatTheWordAsksForComesBehindASecondMarker) {
    const std::string large(FLOW_DATA_SIZE + 100, 'N');
    const uint32_t unchanged = CREDIT_OFFER | FEATURE_UNCHANGED;
    TempDir target;
    std::string path = target / "L.BIN";
    writeFile(path, std::string(large.size(), 'o'));
    timespec stamps[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), stamps, 0));
    Script script;
    script.toReceive = {fileHeader("FIRST.TXT", 1, unchanged),
                        withDigest("1"),
                        fileHeader("L.BIN", large.size(), unchanged),
                        marker(1, 0),
                        std::string(1, char(CLAIM_FILE)) + std::string(DIGEST_SIZE, 'x'),
                        fileHeader("B.TXT", 1, unchanged),
                        withDigest("b"),
                        marker(1, 0),
                        large.substr(0, FLOW_DATA_SIZE),
                        withDigest(large).substr(FLOW_DATA_SIZE),
                        controlMessage({.code = "002"})};
    Served served = serve(&script, target.path, true);
    ASSERT_EQ(0, served.result) << joined(served.said);
    EXPECT_EQ(large, readFile(path));
    EXPECT_EQ("b", readFile(target / "B.TXT"));
    EXPECT_LT(lineOf(served.said, "Rcv L.BIN"), lineOf(served.said, "Rcv B.TXT"))
        << joined(served.said);
    uint8_t word = MATCH_SAME;
    uint32_t number = 0;
    bool matched = false;
    for (const std::string& m : served.sent)
        if (readMatchMessage(reinterpret_cast<const uint8_t*>(m.data()), uint16_t(m.size()),
                             &word, &number) == MATCH_OK)
            matched = true;
    ASSERT_TRUE(matched);
    EXPECT_EQ(MATCH_DIFFERS, word);
    EXPECT_EQ(1u, number);
}

namespace {

// A job that holds the lanes (one thread carries them all) until it is opened, or for a few
// seconds at most.
struct Gate {
    std::atomic<bool> open{false};
    std::atomic<bool> gaveUp{false};
};

void holdTheLanes(void* context) {
    Gate* gate = static_cast<Gate*>(context);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!gate->open.load() && std::chrono::steady_clock::now() < until) usleep(1000);
    gate->gaveUp = !gate->open.load();
}

}  // namespace

// A file's line that follows files still being finished on the lanes waits only for its turn:
// the receiver hands the file over (or, for an entry, its line) and reads the next message while
// the lanes are busy, and the lines still come in the order of the headers. One thread carries
// the lanes, as on four processors, and the lanes are held from before a file that is being
// finished when the one under test comes.
TEST(ReceiverLedger, AFileInItsTurnDoesNotWaitForTheFilesBeingFinished) {
    const uint32_t entries = CREDIT_OFFER | FEATURE_ENTRIES;
    const std::string mid(20000, 'm');
    const std::string large(FLOW_DATA_SIZE + 100, 'L');
    ExtensionRecord directory = offering(fileRecord("", "D", 0), entries);
    directory.entry = ENTRY_TYPE_DIRECTORY;
    struct Row {
        const char* what;
        std::vector<std::string> messages;
        size_t holdAt;  // the lanes are held before the receive of this message
        size_t lookAt;  // and must still be held before the receive of this one
        std::vector<const char*> inOrder;
    } rows[] = {
        {"a file above the size a lane makes, taken first",
         creditSession({fileHeader("A.TXT", 1, CREDIT_OFFER), withDigest("a"),
                        fileHeader("M.TXT", mid.size(), CREDIT_OFFER), withDigest(mid),
                        fileHeader("B.TXT", 1, CREDIT_OFFER), withDigest("b")}),
         2, 6, {"Rcv A.TXT", "Rcv M.TXT", "Rcv B.TXT"}},
        {"a small file taken behind a large one",
         creditSession({fileHeader("L.BIN", large.size(), CREDIT_OFFER),
                        fileHeader("A.TXT", 4, CREDIT_OFFER), withDigest("aaaa"), marker(1, 0),
                        large.substr(0, FLOW_DATA_SIZE), withDigest(large).substr(FLOW_DATA_SIZE),
                        fileHeader("B.TXT", 1, CREDIT_OFFER), withDigest("b")}),
         7, 8, {"Rcv L.BIN", "Rcv A.TXT", "Rcv B.TXT"}},
        {"a directory offered as an entry",
         {fileHeader("FIRST.TXT", 1, entries), withDigest("1"), fileHeader("A.TXT", 1, entries),
          withDigest("a"), withRecord({}, directory), fileHeader("B.TXT", 1, entries),
          withDigest("b"), controlMessage({.code = "002"})},
         2, 5, {"Rcv A.TXT", "Rcv D", "Rcv B.TXT"}},
    };
    osWantWorkerThreads(1);
    for (const Row& row : rows) {
        TempDir target;
        Gate gate;
        bool looked = false;
        bool heldThere = false;
        Script script;
        script.toReceive = row.messages;
        script.beforeReceive = [&](size_t n) {
            if (n == row.holdAt) osRunOnWorker(holdTheLanes, &gate);
            if (n != row.lookAt) return;
            looked = true;
            heldThere = !gate.gaveUp.load();
            gate.open = true;
        };
        Served served = serve(&script, target.path);
        gate.open = true;
        osAwaitWorker();
        ASSERT_EQ(0, served.result) << row.what << joined(served.said);
        EXPECT_TRUE(looked) << row.what;
        EXPECT_TRUE(heldThere) << row.what << ": waited for the lanes";
        int last = -1;
        for (const char* line : row.inOrder) {
            int at = lineOf(served.said, line);
            EXPECT_GT(at, last) << row.what << " " << line << joined(served.said);
            last = at;
        }
        EXPECT_EQ("b", readFile(target / "B.TXT")) << row.what;
    }
    osWantWorkerThreads();
}
