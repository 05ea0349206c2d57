// When the sender's next message is due: a receiver played through the transfer's link answers
// every header, and the messages the sender sends come out as a trace, for each flow.
#include "sender/order.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/fileSearch.h"
#include "protocol/creditMessages.h"
#include "protocol/dataPhase.h"
#include "protocol/extension.h"
#include "sender/recording.h"
#include "sender/selection.h"
#include "sender/window.h"
#include "support/station.h"
#include "support/testDirs.h"

namespace {

constexpr Flow WINDOW_32 = {FEATURE_FLOW, 32, FLOW_DATA_SIZE};
constexpr Flow WINDOW_2 = {FEATURE_FLOW, 2, FLOW_DATA_SIZE};
constexpr Flow WINDOW_32_DIGESTS = {FEATURE_FLOW | FEATURE_DIGEST, 32, FLOW_DATA_SIZE};
constexpr Flow CREDIT = {FEATURE_FLOW | FEATURE_DIGEST | FEATURE_CREDIT, 32, FLOW_DATA_SIZE};

// One file of the run: its name, its content (one letter, repeated) and the receiver's verdict.
struct FileRow {
    std::string name;
    size_t size;
    std::string verdict = "003";
};

// A receiver that answers each header with its verdict, says "kept" of each file whose data has
// come when digests are agreed, and answers the end once every accepted file's data is in.
// On credit it holds every answer back until the sender reads ("R" in the trace), so that a
// sender that waits for one where it need not finds none; it then grants filesGranted more.
struct Receiver {
    ScriptedLink link;
    bool digests = false;
    std::vector<uint64_t> dataDue;  // of the accepted files, oldest first
    bool endSeen = false;
    std::vector<std::string> trace;
    bool credit = false;
    uint32_t filesGranted = CREDIT_FILES;
    uint32_t headers = 0;
    bool smallDataNext = false;  // on credit, a small file's one message, accepted or not
    bool smallAccepted = false;
    std::deque<std::string> held;

    void answer(const std::string& m) {
        if (credit)
            held.push_back(m);
        else
            link.toReceive.push_back(m);
    }
    void release() {
        if (!credit || !link.toReceive.empty() || held.empty()) return;
        trace.push_back("R");
        for (const std::string& m : held) link.toReceive.push_back(m);
        held.clear();
        std::string grant(TRANSFER_BLOCK_SIZE, '\0');
        uint16_t length = 0;
        writeCreditMessage(reinterpret_cast<uint8_t*>(grant.data()),
                           CreditGrant{uint64_t(1) << 40, headers + filesGranted}, &length);
        link.toReceive.push_back(grant.substr(0, length));
    }
    void kept() {
        std::string done(TRANSFER_BLOCK_SIZE, '\0');
        uint16_t length = 0;
        writeDoneMessage(reinterpret_cast<uint8_t*>(done.data()), DoneOutcomes{1, {OUTCOME_KEPT}},
                         true, &length);
        answer(done.substr(0, length));
    }

    std::string verdictFor(const std::vector<FileRow>& files, const std::string& name) {
        for (const FileRow& f : files)
            if (f.name == name) return f.verdict;
        return "003";
    }
    void answerEndWhenDue() {
        if (endSeen && dataDue.empty()) answer(controlMessage({.code = "000"}));
    }
    void take(const std::vector<FileRow>& files, const std::string& m) {
        ExtensionRecord r;
        bool control = m.size() >= 375 && fieldOf(m, 0, 18) == "SKIFLINK Ver. 1.00";
        if (control && fieldOf(m, 20, 5) == "002") {
            trace.push_back("E");
            endSeen = true;
            answerEndWhenDue();
            return;
        }
        if (control && readMessageExtension(reinterpret_cast<const uint8_t*>(m.data()), m.size(),
                                            &r) == EXT_OK) {
            if (r.kind == EXT_FLUSH) {
                trace.push_back("F");
                return;
            }
            if (r.kind == EXT_DATA) {
                trace.push_back("M:" + std::to_string(r.credit.fileNumber));
                return;
            }
            std::string verdict = verdictFor(files, r.name);
            trace.push_back("H:" + std::string(r.name));
            headers += 1;
            smallDataNext = credit && r.size <= FLOW_DATA_SIZE;
            smallAccepted = verdict == "003";
            if (verdict == "003" && !smallDataNext) dataDue.push_back(r.size);
            answer(controlMessage({.code = verdict}));
            return;
        }
        if (smallDataNext) {
            trace.push_back("D" + (m.size() == DIGEST_SIZE ? std::string("-") : m.substr(0, 1)));
            smallDataNext = false;
            if (smallAccepted) kept();
            answerEndWhenDue();
            return;
        }
        // Data of the oldest accepted file: one token for its messages in a row.
        std::string token = "D" + (m.empty() ? std::string("-") : m.substr(0, 1));
        if (trace.empty() || trace.back() != token) trace.push_back(token);
        if (dataDue.empty()) {
            trace.push_back("?");
            return;
        }
        uint64_t& due = dataDue.front();
        // With digests a chunk's digest rides behind its last data.
        uint64_t carried = digests && m.size() >= due + DIGEST_SIZE ? due : m.size();
        due -= carried < due ? carried : due;
        if (due > 0) return;
        dataDue.erase(dataDue.begin());
        if (digests) kept();
        answerEndWhenDue();
    }
};

struct Sent {
    std::string trace;
    int result;
    std::string said;
};

// The sender's side of a run against the receiver: its transfer on this process's blocks, and
// what it said.
struct SenderRig {
    MessageLink link;
    Transfer transfer;
    RecordingOutput recording;
    SessionOutput out;
    Sending sending;

    SenderRig(Receiver* receiver, const Flow& flow, const std::string& base, uint8_t* blocks)
        : link(receiver->link.link()),
          transfer{0,  0,    blocks, blocks + TRANSFER_BLOCK_SIZE, blocks + 2 * TRANSFER_BLOCK_SIZE,
                   {}, flow, {}},
          out(recording.output()),
          sending{&transfer, &out} {
        transfer.link = &link;
        sending.receiver = flow.features ? ReceiverKind::EXTENDED : ReceiverKind::PLAIN;
        sending.basePathLength = base.size() + 1;
    }
    SenderRig(const SenderRig&) = delete;
};

// Sends the files in turn, each after the receiver said what it is and agreed to flow; a line
// of the sender's own comes after the file ownLineAfter names.
Sent runFiles(const Flow& flow, const std::vector<FileRow>& files, const std::string& ownLineAfter,
              uint32_t filesGranted = CREDIT_FILES) {
    TempDir dir;
    static uint8_t blocks[2 * TRANSFER_BLOCK_SIZE + DATA_BLOCK_SIZE];
    Receiver receiver;
    receiver.digests = (flow.features & FEATURE_DIGEST) != 0;
    receiver.credit = onCredit(flow);
    receiver.filesGranted = filesGranted;
    receiver.link.onSend = [&](ScriptedLink*, const std::string& m) { receiver.take(files, m); };
    receiver.link.onReceive = [&](ScriptedLink*) { receiver.release(); };
    SenderRig rig(&receiver, flow, dir.path, blocks);
    Sending& sending = rig.sending;
    RecordingOutput& recording = rig.recording;
    sending.credit = SenderCredit{{CREDIT_BYTES, filesGranted}, 0, 0, 0};
    for (const FileRow& f : files) {
        writeFile(dir / f.name, std::string(f.size, f.name[0] - 'A' + 'a'));
        sendOneFile(&sending, (dir / f.name).c_str());
        if (f.name == ownLineAfter) finishOpenFiles(&sending);
    }
    finishSpecification(&sending);
    uint8_t answer = 0xFF;
    int result = endTransfer(&sending, &answer);
    std::string trace;
    for (const std::string& token : receiver.trace) trace += (trace.empty() ? "" : " ") + token;
    std::string said = recording.said;
    for (size_t at; (at = said.find(dir.path + "/")) != std::string::npos;)
        said.erase(at, dir.path.size() + 1);
    return {trace, result == 0 ? answer : result, said};
}

}  // namespace

TEST(SenderOrder, MessagesGoWhereTheFlowSaysTheyAreDue) {
    const uint64_t LARGE = FLOW_LARGE_FILE + 1;
    struct Row {
        const char* what;
        Flow flow;
        std::vector<FileRow> files;
        std::string ownLineAfter;  // a flush is due there with a window
        std::string trace;
    } rows[] = {
        {"lock-step: each file's data before the next header",
         LOCK_STEP,
         {{"A", 1}, {"B", 2}},
         "",
         "H:A Da H:B Db E"},
        {"lock-step: a refused file has no data",
         LOCK_STEP,
         {{"A", 1}, {"B", 2, "002"}, {"C", 1}},
         "",
         "H:A Da H:B H:C Dc E"},
        {"lock-step: a line of its own needs no flush",
         LOCK_STEP,
         {{"A", 1}, {"B", 1}},
         "A",
         "H:A Da H:B Db E"},
        {"lock-step: an empty file has its one empty message",
         LOCK_STEP,
         {{"A", 0}, {"B", 1}},
         "",
         "H:A D- H:B Db E"},
        {"a window: headers first, the data after the end",
         WINDOW_32,
         {{"A", 1}, {"B", 2}},
         "",
         "H:A H:B E Da Db"},
        {"a window of two: the header that fills it brings the data",
         WINDOW_2,
         {{"A", 1}, {"B", 1}, {"C", 1}},
         "",
         "H:A H:B Da Db H:C E Dc"},
        {"a window: a large file closes it",
         WINDOW_32,
         {{"A", 1}, {"L", LARGE}, {"B", 1}},
         "",
         "H:A H:L Da Dl H:B E Db"},
        {"a window: a line of its own comes after a flush and the data",
         WINDOW_32,
         {{"A", 1}, {"B", 1}},
         "A",
         "H:A F Da H:B E Db"},
        {"a window: refused files cost no data",
         WINDOW_32,
         {{"A", 1, "002"}, {"B", 1}},
         "",
         "H:A H:B E Db"},
        {"a window with digests: each file's data with its digest",
         WINDOW_32_DIGESTS,
         {{"A", 1}, {"B", 1}},
         "",
         "H:A H:B E Da Db"},
    };
    for (const Row& r : rows) {
        Sent run = runFiles(r.flow, r.files, r.ownLineAfter);
        EXPECT_EQ(r.trace, run.trace) << r.what;
        EXPECT_EQ(0, run.result) << r.what << run.said;
    }
}

// A directory met before the receiver said what it is may be gone once it has: its failure is
// said, and the entry that found the receiver out still goes.
TEST(SenderOrder, AnEntryGoesAfterADirectoryThatCouldNotWait) {
    TempDir dir;
    static uint8_t blocks[2 * TRANSFER_BLOCK_SIZE + DATA_BLOCK_SIZE];
    const Flow flow = {FEATURE_FLOW | FEATURE_ENTRIES, 32, FLOW_DATA_SIZE};
    const std::vector<FileRow> files;
    Receiver receiver;
    receiver.link.onSend = [&](ScriptedLink*, const std::string& m) { receiver.take(files, m); };
    SenderRig rig(&receiver, flow, dir.path, blocks);
    rig.sending.deferredDirectories.push_back(dir / "gone");
    ASSERT_EQ(0, symlink("target", (dir / "link").c_str()));
    sendEntryUnlessStopped(&rig.sending, (dir / "link").c_str(), FOUND_LINK);
    finishOpenFiles(&rig.sending);
    const std::string& said = rig.recording.said;
    ASSERT_FALSE(receiver.trace.empty()) << said;
    EXPECT_EQ("H:link", receiver.trace.front());
    EXPECT_NE(std::string::npos, said.find("gone ")) << said;
    EXPECT_NE(std::string::npos, said.find("link ")) << said;
}

// On credit the sender reads nothing ("R") before its end message but where it must, once the
// files granted have gone; a large file's data goes once its verdict has been read, and the
// headers behind it do not wait for that.
TEST(SenderOrder, OnCreditOnlyTheGrantWaits) {
    const uint64_t LARGE = FLOW_DATA_SIZE + 1;
    // A large file and the files behind it fill the receiver's window: the next header waits
    // until the large file's verdict has been read and its data has gone.
    std::vector<FileRow> windowFull = {{"L", LARGE}};
    std::string windowTrace = "H:L";
    for (uint32_t i = 1; i < CREDIT_WINDOW; ++i) {
        windowFull.push_back({"S" + std::to_string(i), 1});
        windowTrace += " H:S" + std::to_string(i) + " Ds";
    }
    windowFull.push_back({"T", 1});
    windowTrace += " R M:1 Dl H:T Dt E R";
    struct Row {
        const char* what;
        std::vector<FileRow> files;
        uint32_t filesGranted;
        std::string trace;
    } rows[] = {
        {"small files: each one's data behind its header",
         {{"A", 1}, {"B", 2}},
         64,
         "H:A Da H:B Db E R"},
        {"an empty file: its digest alone", {{"A", 0}, {"B", 1}}, 64, "H:A D- H:B Db E R"},
        {"a refused small file's data goes all the same",
         {{"A", 1, "002"}, {"B", 1}},
         64,
         "H:A Da H:B Db E R"},
        {"a file of one whole data message is small",
         {{"A", FLOW_DATA_SIZE}, {"B", 1}},
         64,
         "H:A Da H:B Db E R"},
        {"a large file's data waits for its verdict behind its marker, the files behind it do not",
         {{"A", 1}, {"L", LARGE}, {"B", 1}},
         64,
         "H:A Da H:L H:B Db E R M:2 Dl R"},
        {"a refused large file: no marker, no data",
         {{"L", LARGE, "002"}, {"B", 1}},
         64,
         "H:L H:B Db E R"},
        {"a large file's verdict read for room goes before the next header",
         {{"L", LARGE}, {"A", 1}, {"B", 1}},
         2,
         "H:L H:A Da R M:1 Dl H:B Db E R"},
        {"large files in turn, oldest first",
         {{"L", LARGE}, {"M", LARGE}, {"A", 1}},
         64,
         "H:L H:M H:A Da E R M:1 Dl M:2 Dm R"},
        {"a large file waiting for its verdict holds the window", windowFull, CREDIT_FILES,
         windowTrace},
        {"the files granted gone: what is owed is read, with the next grant",
         {{"A", 1}, {"B", 1}, {"C", 1}},
         2,
         "H:A Da H:B Db R H:C Dc E R"},
    };
    for (const Row& r : rows) {
        Sent run = runFiles(CREDIT, r.files, "", r.filesGranted);
        EXPECT_EQ(r.trace, run.trace) << r.what;
        EXPECT_EQ(0, run.result) << r.what << run.said;
    }
}

// The lines keep the files' order whatever the flow; with a window they follow the verdicts.
TEST(SenderOrder, LinesComeInTheOrderOfTheFiles) {
    std::string lines =
        "\nSend A           (File copied)\nSend B           (File exists)"
        "\nSend C           (File copied)";
    struct Row {
        const char* what;
        Flow flow;
    } rows[] = {
        {"lock-step", LOCK_STEP},
        {"a window", WINDOW_32},
        {"a window of two", WINDOW_2},
        {"a window with digests", WINDOW_32_DIGESTS},
        {"on credit", CREDIT},
    };
    for (const Row& r : rows) {
        Sent run = runFiles(r.flow, {{"A", 1}, {"B", 1, "002"}, {"C", 1}}, "");
        EXPECT_EQ(lines, run.said) << r.what;
    }
}

// The points of the window, as both sides count them.
TEST(SenderWindow, TheFlowDecidesWhenEachMessageGoes) {
    struct Row {
        const char* what;
        Flow flow;
        size_t open;  // files open with the header just sent
        uint64_t size;
        bool headerWithNext, windowCloses, dataWithNext, flushDue, lineWithHeader;
    } rows[] = {
        {"lock-step", LOCK_STEP, 1, 10, false, false, false, false, true},
        {"lock-step with digests",
         {FEATURE_DIGEST, 1, TRANSFER_BLOCK_SIZE},
         1,
         10,
         false,
         false,
         false,
         false,
         false},
        {"the flow with a window of one is lock-step",
         {FEATURE_FLOW, 1, FLOW_DATA_SIZE},
         1,
         10,
         false,
         false,
         false,
         false,
         true},
        {"inside a window", WINDOW_32, 3, 10, true, false, true, true, false},
        {"a header that ends a group", WINDOW_32, FLOW_GROUP, 10, false, false, true, true, false},
        {"the header that fills the window", WINDOW_32, 32, 10, false, true, true, true, false},
        {"a large file closes the window", WINDOW_32, 3, FLOW_LARGE_FILE + 1, true, true, false,
         true, false},
        {"a file of just 1 MiB does not", WINDOW_32, 3, FLOW_LARGE_FILE, true, false, true, true,
         false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.headerWithNext, headerWithNext(r.flow, r.open)) << r.what;
        EXPECT_EQ(r.windowCloses, windowCloses(r.flow, r.open, r.size)) << r.what;
        EXPECT_EQ(r.dataWithNext, dataWithNext(r.flow, r.size)) << r.what;
        EXPECT_EQ(r.flushDue, flushDue(r.flow, r.open)) << r.what;
        EXPECT_EQ(r.lineWithHeader, lineWithHeader(r.flow)) << r.what;
    }
    EXPECT_FALSE(flushDue(WINDOW_32, 0)) << "nothing open, nothing to flush";
}

// On credit, whether the next header may go: within the files and bytes granted, and never more
// than CREDIT_FILES open on the sender's side whatever the grant.
TEST(SenderWindow, OnCreditTheNextHeaderGoesWithinTheGrant) {
    struct Row {
        const char* what;
        CreditGrant grant;
        uint64_t bytesSent;
        uint32_t headersSent, settled;
        uint64_t dataBytes;  // behind the header
        bool room;
    } rows[] = {
        {"the first header", FIRST_GRANT, 0, 0, 0, 17, true},
        {"the last file granted", FIRST_GRANT, 0, CREDIT_FILES - 1, 0, 17, true},
        {"the files granted gone", FIRST_GRANT, 0, CREDIT_FILES, 0, 17, false},
        {"a large file's header needs no bytes", {100, 64}, 100, 1, 0, 0, true},
        {"a small file's data beyond the bytes", {100, 64}, 90, 1, 0, 17, false},
        {"exactly the bytes left", {100, 64}, 83, 1, 0, 17, true},
        {"a grant beyond what may be open", {CREDIT_BYTES, CREDIT_FILES + 1000}, 0,
         CREDIT_FILES + 6, 6, 17, false},
        {"settled files make room", {CREDIT_BYTES, CREDIT_FILES + 1000}, 0, CREDIT_FILES + 6, 7, 17,
         true},
    };
    for (const Row& r : rows) {
        SenderCredit c = {r.grant, r.bytesSent, r.headersSent, r.settled};
        EXPECT_EQ(r.room, creditRoom(c, r.dataBytes)) << r.what;
    }
}

// On credit, what the oldest open file lets go next, before any further header.
TEST(SenderWindow, OnCreditTheOldestFileWaitsForItsReplyAndItsWordOnly) {
    struct Row {
        const char* what;
        OldestFile file;
        OldestTurn turn;
    } rows[] = {
        {"its reply still to come", {false, false, false, false, false}, OldestTurn::WAITS},
        {"a small file answered: its line", {true, false, false, false, false}, OldestTurn::FINISH},
        {"a large file accepted: its marker and data", {true, false, true, false, false},
         OldestTurn::FINISH},
        {"a large file with a claim due: marker and claim", {true, false, true, true, false},
         OldestTurn::CLAIM},
        {"its claim gone, the word still to come", {true, true, true, true, true},
         OldestTurn::WAITS},
        {"the word in: the second marker and the data", {true, false, true, true, true},
         OldestTurn::FINISH},
        {"refused with a claim named: its line", {true, false, false, true, false},
         OldestTurn::FINISH},
    };
    for (const Row& r : rows) EXPECT_EQ(int(r.turn), int(oldestTurn(r.file))) << r.what;
}
