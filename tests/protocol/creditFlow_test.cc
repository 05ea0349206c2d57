/*
 * Tests the credit accounting that limits how many files and bytes a sender may have under way.
 * Tables first check single decisions: which step the sender takes for a given credit and view,
 * and when the receiver owes a new grant. A simulation then joins both accounts through two
 * queues: headers and data go one way, while replies, outcomes and grants come back and free
 * places for more. Random turns let either side or the workers lag. The bounds are checked after
 * each turn, and a run must end with every file settled.
 */
#include "protocol/creditFlow.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

namespace {

constexpr uint32_t D = 61440;

// Builds a credit by what is left of the first grant. open is the number of files sent but not
// settled; it may exceed headersSent, because the uint32_t subtraction wraps: with 0 headers sent
// and open 1, settled is 4294967295 and headersSent - settled is still 1.
SenderCredit senderWith(uint64_t bytesLeft, uint32_t filesLeft, uint32_t open) {
    SenderCredit c = {FIRST_GRANT, 0, 0, 0};
    c.bytesSent = CREDIT_BYTES - bytesLeft;
    c.headersSent = CREDIT_FILES - filesLeft;
    c.settled = c.headersSent - open;
    return c;
}

}  // namespace

TEST(CreditFlow, TheSenderSendsWhatItsCreditAllowsAndLargeDataFirst) {
    struct Row {
        const char* what;
        SenderCredit credit;
        SenderView view;
        SenderStep step;
    } rows[] = {
        {"a small file within the credit",
         senderWith(CREDIT_BYTES, 64, 0),
         {false, 0, true, 4112, false},
         STEP_HEADER},
        {"a small file just within",
         senderWith(4112, 1, 63),
         {false, 0, true, 4112, false},
         STEP_HEADER},
        {"a small file one byte beyond",
         senderWith(4111, 1, 63),
         {false, 0, true, 4112, false},
         STEP_READ},
        {"a large file's header needs no bytes",
         senderWith(0, 1, 63),
         {false, 0, true, 0, false},
         STEP_HEADER},
        {"no header beyond the file limit",
         senderWith(CREDIT_BYTES, 0, 0),
         {false, 0, true, 0, false},
         STEP_READ},
        {"accepted large data goes before the next header",
         senderWith(CREDIT_BYTES, 64, 1),
         {true, D, true, 4112, false},
         STEP_LARGE_DATA},
        {"large data waits for bytes, and the header behind it too",
         senderWith(D - 1, 64, 1),
         {true, D, true, 0, false},
         STEP_READ},
        {"large data goes after the end message",
         senderWith(CREDIT_BYTES, 64, 1),
         {true, D + 16, false, 0, true},
         STEP_LARGE_DATA},
        {"the walk is over: the end message",
         senderWith(0, 0, 64),
         {false, 0, false, 0, false},
         STEP_END},
        {"after the end message: the answers",
         senderWith(CREDIT_BYTES, 64, 3),
         {false, 0, false, 0, true},
         STEP_READ},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.step, nextSenderStep(row.credit, row.view)) << row.what;

    // The sender's own bound holds whatever a receiver grants.
    SenderCredit c = senderWith(CREDIT_BYTES, 64, 0);
    // The grant raises only the file limit, so the refusal after the loop cannot come from the
    // grant: 1000 files are allowed, yet CREDIT_FILES unsettled ones stop the sender.
    ASSERT_EQ(CREDIT_OK, takeGrant(&c, {CREDIT_BYTES, 1000}));
    for (uint32_t i = 0; i < CREDIT_FILES; ++i) sentHeader(&c, 0);
    EXPECT_EQ(STEP_READ, nextSenderStep(c, {false, 0, true, 0, false}));
    // One settled file frees exactly one place under the sender's own bound, without a new grant.
    settledAtSender(&c);
    EXPECT_EQ(STEP_HEADER, nextSenderStep(c, {false, 0, true, 0, false}));
    // Limits only grow.
    EXPECT_EQ(CREDIT_OUT_OF_STEP, takeGrant(&c, {CREDIT_BYTES - 1, 1000}));
    // Each limit is compared by itself: a lower file limit is refused though the byte limit is
    // unchanged. Repeating the present limits, as the next line does, is accepted.
    EXPECT_EQ(CREDIT_OUT_OF_STEP, takeGrant(&c, {CREDIT_BYTES, 999}));
    EXPECT_EQ(CREDIT_OK, takeGrant(&c, {CREDIT_BYTES, 1000}));
}

TEST(CreditFlow, TheReceiverRenewsByTheQuarterOrWhenTheSenderMayBeWaiting) {
    struct Row {
        const char* what;
        uint32_t headers, settled;
        uint64_t received, done;
        // True when the receiver has nothing else to do. Only then do a nearly used up credit or
        // the hold time make a grant due; the quarter rules apply even when it is busy.
        bool aboutToWait;
        uint64_t nowMs;
        bool due;
    } rows[] = {
        {"nothing came back", 10, 0, 40000, 0, true, 1000, false},
        {"a quarter of the files", 70, CREDIT_RENEW_FILES, 0, 0, false, 0, true},
        {"one file short of the quarter, busy", 70, CREDIT_RENEW_FILES - 1, 0, 0, false, 0, false},
        {"a quarter of the bytes", 1, 0, CREDIT_BYTES, CREDIT_RENEW_BYTES, false, 0, true},
        {"one byte short, busy", 1, 0, CREDIT_BYTES, CREDIT_RENEW_BYTES - 1, false, 0, false},
        {"the sender used every header, one came back", CREDIT_FILES, 1, 0, 0, true, 0, true},
        {"the same while more is coming", CREDIT_FILES, 1, 0, 0, false, 0, false},
        {"less than a data message left", 1, 0, CREDIT_BYTES - D - 15, 4112, true, 0, true},
        {"a whole data message left", 1, 0, CREDIT_BYTES - D - 16, 4112, true, 0, false},
        {"held back long enough", 5, 1, 0, 0, true, CREDIT_HOLD_MS, true},
        {"held back not quite long enough", 5, 1, 0, 0, true, CREDIT_HOLD_MS - 1, false},
    };
    for (const Row& row : rows) {
        // The received counts are set directly, which bypasses the limit checks of takeHeader and
        // takeData. The first byte limit is CREDIT_BYTES, so a row with CREDIT_BYTES - D - 15
        // received leaves D + 15, one byte less than a full last message with its digest, and a
        // grant is due. With one byte more left it is not.
        ReceiverCredit c = startReceiverCredit();
        c.headersReceived = row.headers;
        c.bytesReceived = row.received;
        // Everything comes back at time 0, so a row's nowMs is also the time for which it has been
        // held back.
        for (uint32_t i = 0; i < row.settled; ++i) settledAtReceiver(&c, 0);
        if (row.done) dataDone(&c, row.done, 0);
        EXPECT_EQ(row.due, grantDue(c, D, row.aboutToWait, row.nowMs)) << row.what;
    }
    // A grant gives back what came back, and holds nothing more back.
    ReceiverCredit c = startReceiverCredit();
    ASSERT_EQ(CREDIT_OK, takeData(&c, 5000));
    ASSERT_EQ(CREDIT_OK, takeHeader(&c));
    dataDone(&c, 5000, 3);
    settledAtReceiver(&c, 4);
    CreditGrant g = sendGrant(&c);
    // Limits are running totals since the start, not remainders: the first allowance plus all that
    // came back. 5000 bytes done move the limit from CREDIT_BYTES to CREDIT_BYTES + 5000.
    EXPECT_EQ(CREDIT_BYTES + 5000, g.bytesLimit);
    EXPECT_EQ(CREDIT_FILES + 1, g.filesLimit);
    EXPECT_FALSE(grantDue(c, D, true, 1000));
}

TEST(CreditFlow, ASenderBeyondItsCreditIsOutOfStep) {
    ReceiverCredit c = startReceiverCredit();
    for (uint32_t i = 0; i < CREDIT_FILES; ++i) ASSERT_EQ(CREDIT_OK, takeHeader(&c));
    EXPECT_EQ(CREDIT_OUT_OF_STEP, takeHeader(&c));
    ASSERT_EQ(CREDIT_OK, takeData(&c, CREDIT_BYTES - 1));
    // Only 1 byte is left, so 2 are refused. The refused bytes must not be counted, or the single
    // byte taken next would not fit.
    EXPECT_EQ(CREDIT_OUT_OF_STEP, takeData(&c, 2));
    EXPECT_EQ(CREDIT_OK, takeData(&c, 1));
    EXPECT_EQ(CREDIT_OUT_OF_STEP, takeData(&c, 1));
}

namespace {

// Both sides' accounting driven as a session would drive it, over a link that holds any number
// of messages each way, with the two sides and the receiver's workers taking turns at random.
struct ToReceiver {
    // MARKER names the accepted large file whose DATA messages follow. A small file has none,
    // since its data comes directly behind its HEADER.
    enum { HEADER, DATA, MARKER, END } kind;
    uint32_t file;
    uint64_t bytes;
};
struct ToSender {
    enum { REPLY, DONE, GRANT, END_REPLY } kind;
    uint32_t file;
    bool accepted;
    // Used by DONE alone, which names no files: the sender matches the count against the front of
    // outcomesDue.
    uint32_t count;
    CreditGrant grant;
};
struct SimFile {
    uint64_t size;
    bool accepted;
};

// The digest travels behind the contents, so even an empty file has DIGEST_SIZE bytes to send.
uint64_t dataBytesOf(uint64_t size) {
    return size + DIGEST_SIZE;
}

// The next data message of a large file of which sent bytes of dataBytesOf went.
uint64_t nextMessage(uint64_t size, uint64_t sent) {
    // The last message may exceed D by the digest, so the digest is never split. A file of 2 * D =
    // 122880 bytes has 122896 to send: first 61440, then the remaining 61456 in one message. One
    // byte more and it takes three: 61440, 61440 and 17.
    uint64_t left = dataBytesOf(size) - sent;
    return left <= D + DIGEST_SIZE ? left : D;
}

struct Sim {
    std::vector<SimFile> files;
    std::deque<ToReceiver> toReceiver;
    std::deque<ToSender> toSender;
    // The sender.
    SenderCredit sc = {FIRST_GRANT, 0, 0, 0};
    uint32_t nextFile = 0;
    std::deque<uint32_t> largeDue;  // accepted large files, in the order of their replies
    uint64_t largeSent = 0;         // bytes of the first one's data that went
    // Accepted files whose data has gone completely, in the order of that data. An entry leaves
    // when a DONE message counts it.
    std::deque<uint32_t> outcomesDue;
    bool endSent = false, endAnswered = false;
    // The receiver.
    ReceiverCredit rc = startReceiverCredit();
    uint32_t headers = 0;
    int64_t smallDataOf = -1;  // the small file whose data comes next
    int64_t largeDataOf = -1;  // the large file whose data is coming
    uint64_t largeGot = 0;
    // Entries are never removed: atWorkers[written] is the next file to write, and the queue is
    // worked off when written equals its size.
    std::deque<uint32_t> atWorkers;  // data in, being written, in the order of their data
    uint32_t written = 0;            // of them, done: their outcomes are held
    uint32_t outcomesHeld = 0;
    bool endSeen = false;
    uint64_t nowMs = 0;
    // Setting this ends the run, as the test's loop goes on only while it is empty.
    std::string fault;

    // Takes one turn: sends what nextSenderStep chooses or, when that is STEP_READ, handles a
    // single message from the receiver. False means that it could do neither and has to wait.
    bool senderStep() {
        SenderView v = {};
        v.largeDue = !largeDue.empty();
        if (v.largeDue) v.largeMessage = nextMessage(files[largeDue.front()].size, largeSent);
        v.fileReady = nextFile < files.size();
        // fileBytes stays 0 for a large file, whose header goes alone and whose data waits for the
        // reply. A small file's data goes with its header, so the credit must cover both.
        if (v.fileReady && smallFile(files[nextFile].size, D))
            v.fileBytes = smallFileBytes(files[nextFile].size);
        v.endSent = endSent;
        switch (nextSenderStep(sc, v)) {
            case STEP_LARGE_DATA: {
                uint32_t f = largeDue.front();
                // largeSent is 0 only before the first piece, because each message carries at
                // least the digest's bytes. The marker therefore goes once per file.
                if (largeSent == 0) toReceiver.push_back({ToReceiver::MARKER, f, 0});
                toReceiver.push_back({ToReceiver::DATA, f, v.largeMessage});
                sentData(&sc, v.largeMessage);
                largeSent += v.largeMessage;
                if (largeSent == dataBytesOf(files[f].size)) {
                    outcomesDue.push_back(f);
                    largeDue.pop_front();
                    largeSent = 0;
                }
                return true;
            }
            case STEP_HEADER:
                toReceiver.push_back({ToReceiver::HEADER, nextFile, 0});
                sentHeader(&sc, v.fileBytes);
                if (v.fileBytes) {
                    toReceiver.push_back({ToReceiver::DATA, nextFile, v.fileBytes});
                    // A refused file gets no outcome, since its reply settles it. Entering it here
                    // would leave an entry that no DONE takes away, and the end reply would be
                    // reported as early.
                    if (files[nextFile].accepted) outcomesDue.push_back(nextFile);
                }
                nextFile += 1;
                return true;
            case STEP_END:
                toReceiver.push_back({ToReceiver::END, 0, 0});
                endSent = true;
                return true;
            case STEP_READ:
                break;
        }
        if (toSender.empty()) return false;
        ToSender m = toSender.front();
        toSender.pop_front();
        if (m.kind == ToSender::GRANT && takeGrant(&sc, m.grant) != CREDIT_OK)
            fault = "a grant lowered a limit";
        if (m.kind == ToSender::REPLY) {
            bool large = !smallFile(files[m.file].size, D);
            // A refusal settles the file at once. An accepted one stays open until its outcome
            // comes; if it is large, its data becomes due now.
            if (!m.accepted) settledAtSender(&sc);
            if (m.accepted && large) largeDue.push_back(m.file);
        }
        if (m.kind == ToSender::DONE) {
            if (m.count > outcomesDue.size()) fault = "outcomes for files whose data did not go";
            for (uint32_t i = 0; i < m.count && !outcomesDue.empty(); ++i) {
                outcomesDue.pop_front();
                settledAtSender(&sc);
            }
        }
        if (m.kind == ToSender::END_REPLY) {
            if (!outcomesDue.empty() || sc.settled != files.size()) fault = "an early end reply";
            endAnswered = true;
        }
        return true;
    }

    // Held outcomes go before every answer and every grant.
    void sendHeldOutcomes() {
        if (outcomesHeld == 0) return;
        toSender.push_back({ToSender::DONE, 0, false, outcomesHeld, {}});
        // A file is settled at the receiver when its outcome goes out, not when it is written, so
        // a held outcome still occupies one of the CREDIT_FILES places.
        for (uint32_t i = 0; i < outcomesHeld; ++i) settledAtReceiver(&rc, nowMs);
        outcomesHeld = 0;
    }

    void dataIn(uint32_t f, uint64_t bytes) {
        if (takeData(&rc, bytes) != CREDIT_OK) fault = "data beyond the byte limit";
        // Data of a refused small file was already on its way when the reply went out. It is
        // counted like other data and then dropped, which gives back its bytes and its place
        // together.
        if (!files[f].accepted) {
            dataDone(&rc, bytes, nowMs);
            settledAtReceiver(&rc, nowMs);
            return;
        }
        // Written on a worker later; small data waits in a block of the receiver's.
        atWorkers.push_back(f);
    }

    bool receiverStep() {
        if (toReceiver.empty()) return false;
        ToReceiver m = toReceiver.front();
        toReceiver.pop_front();
        bool dataExpected = smallDataOf >= 0 || largeDataOf >= 0;
        // Faults both ways: data that nothing announced, and any other message while data is
        // outstanding. It relies on the sender letting no header or end message in between the
        // pieces of a large file.
        if ((m.kind == ToReceiver::DATA) != dataExpected) {
            fault = "a message where the receiver expected another";
            return true;
        }
        if (m.kind == ToReceiver::HEADER) {
            if (takeHeader(&rc) != CREDIT_OK) fault = "a header beyond the file limit";
            headers += 1;
            sendHeldOutcomes();
            const SimFile& file = files[m.file];
            toSender.push_back({ToSender::REPLY, m.file, file.accepted, 0, {}});
            // A small file's data follows even if the file is refused, so it is settled in dataIn.
            // A refused large file sends nothing more and is settled here.
            if (smallFile(file.size, D))
                smallDataOf = m.file;
            else if (!file.accepted)
                settledAtReceiver(&rc, nowMs);
        } else if (m.kind == ToReceiver::MARKER) {
            largeDataOf = m.file;
            largeGot = 0;
        } else if (m.kind == ToReceiver::DATA) {
            uint32_t f = smallDataOf >= 0 ? uint32_t(smallDataOf) : uint32_t(largeDataOf);
            if (f != m.file) fault = "data of another file";
            if (smallDataOf >= 0) {
                smallDataOf = -1;
                dataIn(f, m.bytes);
            } else {
                // A large file's pieces are written behind it as they come.
                if (takeData(&rc, m.bytes) != CREDIT_OK) fault = "data beyond the byte limit";
                // The bytes come back as soon as they are taken, so a large file can be bigger
                // than the whole byte credit. Its place among the files stays taken until its
                // outcome is sent.
                dataDone(&rc, m.bytes, nowMs);
                largeGot += m.bytes;
                if (largeGot == dataBytesOf(files[f].size)) {
                    largeDataOf = -1;
                    atWorkers.push_back(f);
                }
            }
        } else {
            endSeen = true;
        }
        return true;
    }

    bool workerStep() {
        if (written == atWorkers.size()) return false;
        uint32_t f = atWorkers[written];
        // Only small files give their bytes back here. A large file's were returned piece by
        // piece, and counting them twice would raise the byte limit too far.
        if (smallFile(files[f].size, D)) dataDone(&rc, dataBytesOf(files[f].size), nowMs);
        written += 1;
        outcomesHeld += 1;
        return true;
    }

    // What the receiver does between messages: the end reply once all is settled, and grants.
    bool receiverBetween() {
        bool idle = toReceiver.empty();
        // Files whose outcomes are held count as finished here, because sendHeldOutcomes sends
        // them just ahead of the end reply. The sender then finds all settled when it reads that
        // reply.
        if (endSeen && idle && smallDataOf < 0 && largeDataOf < 0 && written == atWorkers.size() &&
            rc.settled + outcomesHeld == headers && !endAnswered) {
            sendHeldOutcomes();
            toSender.push_back({ToSender::END_REPLY, 0, false, 0, {}});
            endSeen = false;
            return true;
        }
        if (!grantDue(rc, D, idle, nowMs)) return false;
        // Settling the held files first also lets sendGrant include their places in the new file
        // limit.
        sendHeldOutcomes();
        toSender.push_back({ToSender::GRANT, 0, false, 0, sendGrant(&rc)});
        return true;
    }

    // All counts are running totals, so each difference is what is open now. The last check spans
    // both sides: bytes sent but not yet done are either on the link or held by the receiver.
    void checkBounds() {
        if (rc.headersReceived - rc.settled > CREDIT_FILES) fault = "the receiver holds too many";
        if (rc.bytesReceived - rc.bytesDone > CREDIT_BYTES) fault = "the receiver holds too much";
        if (sc.headersSent - sc.settled > CREDIT_FILES) fault = "the sender holds too many";
        if (sc.bytesSent - rc.bytesDone > CREDIT_BYTES) fault = "too much on the way";
    }
};

}  // namespace

TEST(CreditFlow, NeitherSideEverHoldsMoreThanTheCreditAndEverySessionEnds) {
    struct Row {
        const char* what;
        uint64_t smallest, largest;  // file sizes, drawn evenly
        int acceptPercent;
        size_t count;
    } rows[] = {
        {"small files, all taken", 0, 4096, 100, 3000},
        {"small files, most refused", 0, 8192, 10, 3000},
        {"sizes about the data size", D - 2, D + 2, 70, 500},
        {"a mix up to 1 MiB", 0, 1 << 20, 60, 400},
        {"large files", 1 << 20, 12 << 20, 80, 30},
    };
    for (const Row& row : rows) {
        for (unsigned seed = 1; seed <= 20; ++seed) {
            std::mt19937_64 random(seed);
            Sim sim;
            for (size_t i = 0; i < row.count; ++i) {
                // The + 1 makes the largest size reachable: from D - 2 to D + 2 the remainder is
                // taken by 5, giving offsets 0 to 4.
                uint64_t size = row.smallest + random() % (row.largest - row.smallest + 1);
                sim.files.push_back({size, int(random() % 100) < row.acceptPercent});
            }
            size_t steps = 0;
            // Weights of the sender, the receiver, the workers and receiverBetween, in this order.
            // They are redrawn from step 0 on, each between 1 and 1 + 2 * 29 = 59, so none ever
            // loses its chance of a turn.
            uint64_t pace[4] = {1, 1, 1, 1};
            // The limit on steps turns a deadlock, where each side waits for the other, into a
            // failed test instead of an endless one.
            while (!sim.endAnswered && sim.fault.empty() && steps < 20000000) {
                // Each side and the workers move at a pace of their own that changes now and
                // then, so that each in turn lags far behind the others; a side that cannot
                // move leaves the turn to the others, and the clock goes on.
                if (steps % 500 == 0)
                    for (uint64_t& p : pace) p = 1 + random() % 3 * (random() % 30);
                steps += 1;
                // The clock moves by 0 or 1 ms even when the chosen side cannot act, so a grant
                // held back for CREDIT_HOLD_MS still falls due.
                sim.nowMs += random() % 2;
                // Picks an actor in proportion to its weight. With weights 1, 59, 1, 1 a turn of
                // 60 loses 1, then 59, and the 0 left selects actor 2, the workers.
                uint64_t turn = random() % (pace[0] + pace[1] + pace[2] + pace[3]);
                int actor = 0;
                while (turn >= pace[actor]) turn -= pace[actor++];
                switch (actor) {
                    case 0:
                        sim.senderStep();
                        break;
                    case 1:
                        sim.receiverStep();
                        break;
                    case 2:
                        sim.workerStep();
                        break;
                    default:
                        sim.receiverBetween();
                        break;
                }
                sim.checkBounds();
            }
            ASSERT_EQ("", sim.fault) << row.what << " seed " << seed;
            ASSERT_TRUE(sim.endAnswered) << row.what << " seed " << seed << ": stuck";
            EXPECT_EQ(row.count, sim.sc.settled) << row.what;
        }
    }
}
