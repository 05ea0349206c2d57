// The sender's ledger: outcomes and verdicts in, lines and totals out, in the order the files
// went; done messages read on the way to an answer settle the files awaiting them.
#include "sender/ledger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/dataPhase.h"
#include "protocol/extension.h"
#include "protocol/statusText.h"
#include "sender/answers.h"
#include "sender/recording.h"
#include "support/station.h"

namespace {

// Checks how the sender settles files it has sent, by building a Ledger afresh for each table row
// and comparing what was said, counted and left waiting. A Ledger wires a transfer, a recording
// output and a scripted link into one Sending, and awaitFile queues files on it. The tests then
// drive that Sending by single outcomes, by whole messages through the link, or by a verdict on
// one file. Its members hold pointers to one another, so a Ledger must stay where it was built and
// not be copied.
struct Ledger {
    // One buffer serves as three: two transfer blocks, then a data block. The offsets given to
    // transfer below must add up to this size.
    uint8_t blocks[2 * TRANSFER_BLOCK_SIZE + DATA_BLOCK_SIZE] = {};
    Transfer transfer = {
        0,  0,         blocks, blocks + TRANSFER_BLOCK_SIZE, blocks + 2 * TRANSFER_BLOCK_SIZE,
        {}, LOCK_STEP, {}};
    RecordingOutput recording;
    // Members are initialised in the order declared, so recording must stay above out, and script
    // above link.
    SessionOutput out = recording.output();
    Sending sending = {&transfer, &out};
    ScriptedLink script;
    MessageLink link = script.link();

    // Set here because link is declared after transfer and does not exist yet when transfer is
    // initialised.
    Ledger() { transfer.link = &link; }
    void awaitFile(const std::string& path, uint64_t size) {
        OutgoingFile file;
        file.path = path;
        file.fileSize = size;
        heldAlready(&sending, std::move(file));
    }
};

std::string doneMessage(const std::vector<uint8_t>& outcomes) {
    // The count goes into one byte and the loop copies without a bound, so callers must pass no
    // more outcomes than done.outcomes holds.
    DoneOutcomes done = {uint8_t(outcomes.size()), {}};
    for (size_t i = 0; i < outcomes.size(); ++i) done.outcomes[i] = outcomes[i];
    std::string m(TRANSFER_BLOCK_SIZE, '\0');
    uint16_t length = 0;
    writeDoneMessage(reinterpret_cast<uint8_t*>(m.data()), done, true, &length);
    // Cut to the length written, so the link delivers the message at its real size without the
    // rest of the zeroed block.
    return m.substr(0, length);
}

}  // namespace

TEST(SenderLedger, OutcomesSettleTheOldestFilesInTurn) {
    struct Row {
        const char* what;
        std::vector<uint8_t> outcomes;  // of A (4 bytes), B (2) and C (1), in turn
        // Said texts are joined with nothing between them, so three failures read as one unbroken
        // string. A kept or unchanged file says nothing.
        std::string lines;
        // A file that was not kept counts in neither pair. With B unchanged, A and C give 2 files
        // and 4 + 1 = 5 bytes copied, and B gives 1 file and 2 bytes unchanged.
        long copied, bytesCopied, unchanged, bytesUnchanged;
    } rows[] = {
        {"all kept", {OUTCOME_KEPT, OUTCOME_KEPT, OUTCOME_KEPT}, "", 3, 7, 0, 0},
        {"one unchanged", {OUTCOME_KEPT, OUTCOME_UNCHANGED, OUTCOME_KEPT}, "", 2, 5, 1, 2},
        {"each way of not keeping a file names it, in turn",
         {OUTCOME_DAMAGED, OUTCOME_NOT_WRITTEN, OUTCOME_NOT_NAMED},
         "File damaged on the way to RECEIVER, not kept: /a"
         "Could not write to the file on RECEIVER, not kept: /b"
         "Unable to name the file on RECEIVER, not kept: /c",
         0,
         0,
         0,
         0},
        {"an outcome this sender does not know is not kept",
         {OUTCOME_KEPT, 0xEE, OUTCOME_KEPT},
         "File not kept on RECEIVER: /b",
         2,
         5,
         0,
         0},
    };
    for (const Row& r : rows) {
        Ledger l;
        l.awaitFile("/a", 4);
        l.awaitFile("/b", 2);
        l.awaitFile("/c", 1);
        // An outcome carries no file name; only its position ties it to a file, so the first
        // belongs to /a.
        for (uint8_t outcome : r.outcomes) takeOutcome(&l.sending, outcome);
        EXPECT_EQ(r.lines, l.recording.said) << r.what;
        // Even an unknown outcome such as 0xEE must take its file off the queue, or the next
        // outcome would settle the wrong file.
        EXPECT_TRUE(l.sending.awaiting.empty()) << r.what;
        const TransferTotals& t = l.transfer.totals;
        EXPECT_EQ(r.copied, t.filesCopied) << r.what;
        EXPECT_EQ(r.bytesCopied, t.bytesCopied) << r.what;
        EXPECT_EQ(r.unchanged, t.filesUnchanged) << r.what;
        EXPECT_EQ(r.bytesUnchanged, t.bytesUnchanged) << r.what;
    }
}

// Done messages may come before any answer; an answer is read only past them, and the end
// reply only once no file awaits its outcome.
TEST(SenderLedger, DoneMessagesOnTheWayToAnAnswer) {
    struct Row {
        const char* what;
        std::vector<std::string> script;
        bool end;  // the end reply is due
        // OUT_OF_STEP covers an end reply that comes too early and a done message with too many
        // outcomes; LOST means the script ran out before an answer.
        AnswerStatus status;
        // A done message with three outcomes for two files settles none of them, so 2 remain. One
        // read before the link runs dry still counts, leaving 1.
        size_t stillAwaiting;  // of two files
        std::string lines;
    } rows[] = {
        {"an answer with both outcomes still to come",
         {controlMessage({.code = "003"})},
         false,
         AnswerStatus::READ,
         2,
         ""},
        {"one done message for both, then the answer",
         {doneMessage({OUTCOME_KEPT, OUTCOME_DAMAGED}), controlMessage({.code = "003"})},
         false,
         AnswerStatus::READ,
         0,
         "File damaged on the way to RECEIVER, not kept: /b"},
        {"one for each, then the end reply",
         {doneMessage({OUTCOME_NOT_NAMED}), doneMessage({OUTCOME_KEPT}),
          controlMessage({.code = "000"})},
         true,
         AnswerStatus::READ,
         0,
         "Unable to name the file on RECEIVER, not kept: /a"},
        {"the end reply while an outcome is due",
         {doneMessage({OUTCOME_KEPT}), controlMessage({.code = "000"})},
         true,
         AnswerStatus::OUT_OF_STEP,
         1,
         ""},
        {"a done message for more files than await one",
         {doneMessage({OUTCOME_KEPT, OUTCOME_KEPT, OUTCOME_KEPT})},
         false,
         AnswerStatus::OUT_OF_STEP,
         2,
         ""},
        {"nothing comes", {doneMessage({OUTCOME_KEPT})}, false, AnswerStatus::LOST, 1, ""},
    };
    for (const Row& r : rows) {
        Ledger l;
        l.awaitFile("/a", 1);
        l.awaitFile("/b", 1);
        l.script.toReceive.assign(r.script.begin(), r.script.end());
        uint16_t length = 0;
        uint8_t rc = 0;
        EXPECT_EQ(r.status, receiveAnswer(&l.sending, r.end, &length, &rc)) << r.what;
        EXPECT_EQ(r.stillAwaiting, l.sending.awaiting.size()) << r.what;
        EXPECT_EQ(r.lines, l.recording.said) << r.what;
        EXPECT_TRUE(l.script.sent.empty()) << r.what << ": the ledger sends nothing";
    }
}

TEST(SenderLedger, AVerdictFollowsItsFileLine) {
    const std::string line = "\nSend /src/README.markdown          ";
    struct Row {
        const char* what;
        ReceiverKind receiver;
        // The verdict goes to the separate callback only when waits and whenDataHasMoved are both
        // true; either one alone leaves it on the file's line.
        bool aliased, announced, waits, whenDataHasMoved;
        uint32_t verdict;
        // Zero adds no "resumed after" text.
        uint64_t resumedAfter;
        std::string said;
    } rows[] = {
        {"with its line", ReceiverKind::EXTENDED, false, false, false, true, ST_FILE_COPIED, 0,
         line + " (File copied)"},
        {"after its line", ReceiverKind::EXTENDED, false, true, false, false, ST_FILE_EXISTS, 0,
         " (File exists)"},
        {"a plain receiver's alias", ReceiverKind::PLAIN, true, false, false, false, ST_FILE_COPIED,
         0, line + " (File copied) as README~1.MAR"},
        {"an extended receiver reads the real name", ReceiverKind::EXTENDED, true, false, false,
         false, ST_FILE_COPIED, 0, line + " (File copied)"},
        {"resumed", ReceiverKind::EXTENDED, false, false, false, true, ST_FILE_COPIED, 16777216,
         line + " (File copied), resumed after 16777216 bytes"},
        // On a terminal the line goes first and the verdict waits for the data.
        {"held for the data", ReceiverKind::EXTENDED, false, false, true, true, ST_FILE_COPIED, 0,
         line + "|verdict (File copied)"},
        {"a refusal is not held", ReceiverKind::EXTENDED, false, false, true, false, ST_FILE_EXISTS,
         0, line + " (File exists)"},
    };
    for (const Row& r : rows) {
        Ledger l;
        l.recording.waits = r.waits;
        // Taken again from the recording now that waits is set; the Ledger made its own output
        // before that.
        SessionOutput out = l.recording.output();
        // Writes to the same string as the file's line, with a mark in front, so the comparison
        // proves both the route and the order.
        out.verdict = [](void* c, const char* text) {
            static_cast<RecordingOutput*>(c)->said += std::string("|verdict") + text;
        };
        l.sending.out = &out;
        l.sending.receiver = r.receiver;
        OutgoingFile file;
        file.path = "/src/README.markdown";
        file.verdict = r.verdict;
        file.aliased = r.aliased;
        file.announced = r.announced;
        // Filled in for every row, so the rows without "as README~1.MAR" show that the alias
        // appears only for an aliased file and a plain receiver.
        snprintf(file.plainShown, sizeof file.plainShown, "README~1.MAR");
        showVerdict(l.sending, &file, r.resumedAfter, r.whenDataHasMoved);
        EXPECT_EQ(r.said, l.recording.said) << r.what;
        // Holds for a delayed verdict too: the line itself is already out and must not be printed
        // again.
        EXPECT_TRUE(file.announced) << r.what;
    }
}
