// When the sender's next message is due: a receiver played through the transfer's link answers
// every header, and the messages the sender sends come out as a trace, for each flow.
#include "sender/order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/dataPhase.h"
#include "protocol/extension.h"
#include "sender/recording.h"
#include "sender/window.h"
#include "support/station.h"
#include "support/testDirs.h"

namespace {

constexpr Flow WINDOW_32 = {FEATURE_FLOW, 32, FLOW_DATA_SIZE};
constexpr Flow WINDOW_2 = {FEATURE_FLOW, 2, FLOW_DATA_SIZE};
constexpr Flow WINDOW_32_DIGESTS = {FEATURE_FLOW | FEATURE_DIGEST, 32, FLOW_DATA_SIZE};

// One file of the run: its name, its content (one letter, repeated) and the receiver's verdict.
struct FileRow {
    std::string name;
    size_t size;
    std::string verdict = "003";
};

// A receiver that answers each header with its verdict, says "kept" of each file whose data has
// come when digests are agreed, and answers the end once every accepted file's data is in.
struct Receiver {
    ScriptedLink link;
    bool digests = false;
    std::vector<uint64_t> dataDue;  // of the accepted files, oldest first
    bool endSeen = false;
    std::vector<std::string> trace;

    std::string verdictFor(const std::vector<FileRow>& files, const std::string& name) {
        for (const FileRow& f : files)
            if (f.name == name) return f.verdict;
        return "003";
    }
    void answerEndWhenDue() {
        if (endSeen && dataDue.empty()) link.toReceive.push_back(controlMessage({.code = "000"}));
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
            std::string verdict = verdictFor(files, r.name);
            trace.push_back("H:" + std::string(r.name));
            if (verdict == "003") dataDue.push_back(r.size);
            link.toReceive.push_back(controlMessage({.code = verdict}));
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
        if (digests) {
            std::string done(TRANSFER_BLOCK_SIZE, '\0');
            uint16_t length = 0;
            writeDoneMessage(reinterpret_cast<uint8_t*>(done.data()),
                             DoneOutcomes{1, {OUTCOME_KEPT}}, true, &length);
            link.toReceive.push_back(done.substr(0, length));
        }
        answerEndWhenDue();
    }
};

struct Sent {
    std::string trace;
    int result;
    std::string said;
};

// Sends the files in turn, each after the receiver said what it is and agreed to flow; a line
// of the sender's own comes after the file ownLineAfter names.
Sent runFiles(const Flow& flow, const std::vector<FileRow>& files,
              const std::string& ownLineAfter) {
    TempDir dir;
    static uint8_t blocks[2 * TRANSFER_BLOCK_SIZE + DATA_BLOCK_SIZE];
    Receiver receiver;
    receiver.digests = (flow.features & FEATURE_DIGEST) != 0;
    receiver.link.onSend = [&](ScriptedLink*, const std::string& m) { receiver.take(files, m); };
    MessageLink link = receiver.link.link();
    Transfer t = {0,  0,    blocks, blocks + TRANSFER_BLOCK_SIZE, blocks + 2 * TRANSFER_BLOCK_SIZE,
                  {}, flow, {}};
    t.link = &link;
    RecordingOutput recording;
    SessionOutput out = recording.output();
    Sending sending = {&t, &out};
    sending.receiver = flow.features ? ReceiverKind::EXTENDED : ReceiverKind::PLAIN;
    sending.basePathLength = dir.path.size() + 1;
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
