// Two workstations of the built program with /K on loopback, through a relay that records and
// tampers with what crosses: a keyed pair copies as an open pair does and says nothing in
// clear; without the key nothing is written; a message changed, dropped, repeated or moved
// ends the session with nothing kept of the file in progress.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/hardTree.h"
#include "support/process.h"
#include "support/relay.h"
#include "support/testDirs.h"
#include "support/workstations.h"

namespace {

namespace fs = std::filesystem;

// The two secrets differ in their last character alone, so the "another secret" row below shows
// that a near match is refused just like a wholly different key.
constexpr char SECRET[] = "K3QF-7XAZ-M2PD-LW4R-BN6T-YH5S-C7GE-VU3J";
constexpr char OTHER_SECRET[] = "K3QF-7XAZ-M2PD-LW4R-BN6T-YH5S-C7GE-VU3K";

bool has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
}

// How often text stands in out.
size_t timesIn(const std::string& out, const std::string& text) {
    // The search goes on one character past each hit, so overlapping hits count too: "aa" stands
    // twice in "aaa".
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
}

// Regular files below root, temporary and partial ones included.
size_t filesBelow(const std::string& root) {
    // Directories are walked but not counted, so a target with nothing but empty subdirectories
    // still gives 0. The iterator throws when root does not exist.
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) ++n;
    return n;
}

// Bytes that depend on size and seed alone, so the expected content can be made again at will.
// They follow no short pattern, which keeps a 16-byte run of them from turning up on the wire by
// chance.
std::string patterned(size_t bytes, int seed) {
    std::string s(bytes, '\0');
    uint32_t x = uint32_t(seed) * 2654435761u + 1;
    for (char& c : s) {
        // The unsigned product wraps at 2^32 on purpose. The top byte is taken because the low
        // byte of such a generator repeats after 256 steps.
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return s;
}

// The test framework builds a new fixture for each test, so keys, directories and the relay's
// record start empty each time. Within one test the record keeps growing across sessions.
struct KeyedTest : ::testing::Test {
    Workstations ws;
    TempDir src;
    TempDir dst;
    TempDir keys;
    // Must stay below ws: members are built in the order they are declared, and the relay takes
    // the receiver's address and port from ws.net. Its own port is 0 when it could not be set up,
    // which the tests using it check first.
    Relay relay{ws.net.address(2), ws.net.sessionPort};

    // A key file yours alone, with the lines given.
    std::string keyFile(const std::string& name, const std::string& lines) {
        // The result is the whole /K= argument, ready to be put in an argument list, not the bare
        // path. A second call with the same name overwrites the first file, so keys in use
        // together need different names.
        std::string path = keys / name;
        writeFile(path, lines);
        // The mode a new file gets depends on the umask, and the program refuses a key file that
        // its group can read, so the mode is set outright.
        chmod(path.c_str(), 0600);
        return "/K=" + path;
    }

    // The sender alone is pointed at the relay's port; the receiver keeps the network's session
    // port, where the relay passes on what it gets. A sender started with plain ws.net.env would
    // bypass the recording and the tampering.
    std::vector<std::string> senderEnv() {
        std::vector<std::string> env = ws.net.env("JOE", 1);
        env.push_back("NETBIOS_SESSION_PORT=" + std::to_string(relay.port));
        return env;
    }

    // The sender JOE through the relay, run to its end.
    int runSender(Child* sender, std::vector<std::string> args) {
        args.push_back("/L");
        return runChild(sender, programPath(), args, senderEnv(), 120000);
    }
};

}  // namespace

// Covers both forms of a key line, a named peer on the receiver's side and * for anyone on the
// sender's, the latter without a newline at its end.
TEST_F(KeyedTest, AKeyedPairCopiesATreeAsAnOpenPairDoesAndNothingInClear) {
    ASSERT_NE(0, relay.port);
    std::vector<TreeFile> files = hardTree(false);
    // This file brings the traffic above 3 MiB, and its fixed time stamp is the one looked for on
    // the wire at the end.
    files.push_back({"sub/middling.bin", patterned(3 << 20, 1), 1700000000, 123456789, 0640});
    makeTree(src.path, files);
    std::string key = keyFile("jack", "JOE " + std::string(SECRET) + "\n");
    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/C", "/X", key});
    Child sender;
    EXPECT_EQ(0, runSender(&sender, {src.path, "TO:JACK", "/S", keyFile("joe", std::string("* ") + SECRET)}))
        << sender.output;
    EXPECT_EQ(0, waitChild(&receiver, 120000)) << receiver.output;
    for (const TreeFile& f : files) EXPECT_EQ("", compareTreeFile(src.path, dst.path, f)) << f.path;
    // Comparing file by file would miss a temporary file left beside the copies; the equal count
    // does not.
    EXPECT_EQ(files.size(), filesBelow(dst.path));

    // What crossed: no name of a file or directory, no run of any file's bytes, no stamp.
    std::string wire = relay.callerSaid() + relay.receiverSaid();
    // Guards the checks that follow: had the session gone past the relay, wire would be empty and
    // each search for clear text would pass without proving a thing.
    ASSERT_GT(wire.size(), size_t(3) << 20);
    for (const TreeFile& f : files) {
        for (const auto& part : fs::path(f.path)) {
            std::string name = part.string();
            // Short names turn up by chance in so much sealed data: a given three bytes have
            // roughly one chance in five of standing somewhere in 3 MiB. So "sub" is passed over
            // and "middling.bin" is checked.
            if (name.size() >= 6) {
                EXPECT_FALSE(has(wire, name)) << name;
            }
        }
        // From 32 bytes on, the half behind the middle holds at least the 16 bytes that are taken.
        if (f.content.size() >= 32) {
            EXPECT_FALSE(has(wire, f.content.substr(f.content.size() / 2, 16))) << f.path;
        }
    }
    EXPECT_FALSE(has(wire, "1700000000"));
}

// A sender without a key gets the general denial and ends 50; a keyed sender ends 49 and names the
// reason. The receiver ends 49 in all four rows.
TEST_F(KeyedTest, WithoutTheKeyNothingIsWrittenAndBothSayWhy) {
    ASSERT_NE(0, relay.port);
    writeFile(src / "confidential-report.txt", patterned(5000, 2));
    // The key files are all written while the table is built, before the first row runs, so r1, r2
    // and r3 need names of their own or the last one would replace the others.
    std::string senderKey = keyFile("joe", std::string("JACK ") + SECRET + "\n");
    struct Row {
        const char* what;
        std::string senderKey;    // "" for none
        std::string receiverKey;  // "" for none
        int senderEnds;
        int receiverEnds;
        const char* senderSays;
        const char* receiverSays;
    } rows[] = {
        {"a sender without the key", "", keyFile("r1", std::string("* ") + SECRET), 50, 49,
         "(Network access is denied.)", "Sender JOE did not prove the key; refused."},
        {"a receiver without the key", senderKey, "", 49, 49,
         "The receiver did not prove the key: it runs without a key (/K); nothing was sent.",
         "Sender JOE sends only with a key, and this receiver has none (/K)."},
        {"another secret", senderKey, keyFile("r2", std::string("JOE ") + OTHER_SECRET), 49, 49,
         "The receiver did not prove the key: it holds another secret, or it is not the "
         "workstation called; nothing was sent.",
         "Sender JOE did not prove the key; refused."},
        {"no key for this sender", senderKey, keyFile("r3", std::string("JILL ") + SECRET), 49,
         49, "The receiver did not prove the key: it holds no key for this workstation; nothing "
         "was sent.",
         "Sender JOE has no key in the key file; refused."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> receiverArgs = {"FROM:JOE", dst.path, "/X"};
        // An empty entry leaves /K out altogether, which is not the same as naming an empty key
        // file.
        if (!row.receiverKey.empty()) receiverArgs.push_back(row.receiverKey);
        Child receiver = ws.startReceiver("JACK", receiverArgs);
        std::vector<std::string> senderArgs = {src / "*.*", "TO:JACK"};
        if (!row.senderKey.empty()) senderArgs.push_back(row.senderKey);
        Child sender;
        // The relay's record runs on over the rows. Without this mark, a later row would also
        // search what the keyless sender of the first row said.
        size_t heardBefore = relay.callerSaid().size();
        EXPECT_EQ(row.senderEnds, runSender(&sender, senderArgs)) << sender.output;
        EXPECT_EQ(row.receiverEnds, waitChild(&receiver, 60000)) << receiver.output;
        EXPECT_TRUE(has(sender.output, row.senderSays)) << sender.output;
        EXPECT_TRUE(has(receiver.output, row.receiverSays)) << receiver.output;
        EXPECT_EQ(0u, filesBelow(dst.path));
        // A keyed sender said nothing of its file: not its name, not its size.
        std::string heard = relay.callerSaid().substr(heardBefore);
        // The promise holds for keyed senders, so the first row is exempt. The name is looked for
        // as written and as the first eight letters in capitals, the size as decimal text.
        if (!row.senderKey.empty()) {
            EXPECT_FALSE(has(heard, "confidential")) << row.what;
            EXPECT_FALSE(has(heard, "CONFIDEN")) << row.what;
            EXPECT_FALSE(has(heard, "5000")) << row.what;
        }
    }
}

// Each row runs one program with no partner started: exit code 2 has to come from the look at the
// key file, before a session is needed.
TEST_F(KeyedTest, AKeyFileThatOthersMayReadOrWithoutAKeyForThePeerIsRefusedAtStart) {
    std::string open = keys / "open";
    writeFile(open, std::string("* ") + SECRET + "\n");
    // Reading by the group is enough for a refusal. The file is written here by hand because
    // keyFile would close it to others.
    chmod(open.c_str(), 0640);
    std::string noKey = keyFile("nokey", std::string("JILL ") + SECRET + "\n");
    struct Row {
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {{src.path, "TO:JACK", "/K=" + open}, "is open to others; make it yours alone (chmod 600)."},
        {{"FROM:JOE", dst.path, "/K=" + open}, "is open to others; make it yours alone (chmod 600)."},
        {{src.path, "TO:JACK", noKey}, "holds no key for this peer."},
        {{"FROM:JOE", dst.path, "/K=" + keys / "missing"}, "cannot be read."},
    };
    for (const Row& row : rows) {
        Child child;
        std::vector<std::string> args = row.args;
        args.push_back("/L");
        // The first argument tells the side: a receiver's begins with FROM:, and rfind with
        // position 0 tests just that beginning.
        std::string id = row.args[0].rfind("FROM:", 0) == 0 ? "JACK" : "JOE";
        EXPECT_EQ(2, runChild(&child, programPath(), args, ws.net.env(id, 1))) << child.output;
        EXPECT_TRUE(has(child.output, row.says)) << child.output;
        // An error message may name the key file but must not repeat the secret in it.
        EXPECT_FALSE(has(child.output, SECRET)) << child.output;
    }
}

// Message 0 is the sender's proof; the file's data follows its header and the reply.
TEST_F(KeyedTest, AMessageChangedDroppedRepeatedOrMovedEndsTheSessionAndKeepsNothingOfTheFile) {
    ASSERT_NE(0, relay.port);
    std::string key = keyFile("both", std::string("* ") + SECRET + "\n");
    struct Row {
        const char* what;
        size_t fileBytes;
        int at;  // the sealed message from the sender that the relay acts on
        // Works on the list of payloads the relay is about to pass on: emptying it drops the
        // message, adding to it sends more. The lambdas capture nothing, as a plain function
        // pointer requires, so held is handed in.
        void (*act)(std::vector<std::string>* payloads, std::string* held);
    } rows[] = {
        {"a byte changed", 4 << 20, 20,
         [](std::vector<std::string>* p, std::string*) { (*p)[0][100] ^= 0x01; }},
        {"dropped", 4 << 20, 20, [](std::vector<std::string>* p, std::string*) { p->clear(); }},
        {"repeated", 4 << 20, 20,
         [](std::vector<std::string>* p, std::string*) { p->push_back((*p)[0]); }},
        {"moved behind the next", 4 << 20, 20,
         [](std::vector<std::string>* p, std::string* held) {
             *held = (*p)[0];
             p->clear();
         }},
        // Far enough into a large file that a broken transfer would keep it for resuming.
        {"a byte changed after 72 MiB", size_t(80) << 20, 1220,
         [](std::vector<std::string>* p, std::string*) { (*p)[0][100] ^= 0x01; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from a fresh directory; on the first round there is nothing to remove,
        // which is no error.
        fs::remove_all(src.path + "/x");
        makeDirs(src / "x");
        writeFile(src / "x/large.bin", patterned(row.fileBytes, 3));
        // Lives outside the handler because a moved message must last from one call to the next.
        // With at = 20, message 20 is stored and its list emptied, then 21 goes out with 20 behind
        // it. In the other rows held stays empty and message 21 passes untouched.
        std::string held;
        relay.reshapeData = [&row, &held](int number, std::vector<std::string>* payloads) {
            if (number == row.at) {
                row.act(payloads, &held);
            } else if (number == row.at + 1 && !held.empty()) {
                payloads->push_back(held);
                held.clear();
            }
        };
        Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/X", key});
        Child sender;
        // The sender's exit code is left open apart from not being 0, while the receiver must end
        // with 33.
        EXPECT_NE(0, runSender(&sender, {src / "x/*.*", "TO:JACK", key})) << sender.output;
        EXPECT_EQ(33, waitChild(&receiver, 60000)) << receiver.output;
        EXPECT_TRUE(has(receiver.output, "A sealed message did not open: the session is ended."))
            << receiver.output;
        // Said once: nothing more is received on a session that ended so.
        EXPECT_EQ(1u, timesIn(receiver.output, "NETBIOS Receive failed.")) << receiver.output;
        EXPECT_EQ("", totalsLine(receiver.output)) << receiver.output;
        // Holds for the 80 MiB file too: after a message that did not open, even a long partial
        // file is thrown away, unlike after a broken connection, as the resume test at the end
        // shows.
        EXPECT_EQ(0u, filesBelow(dst.path)) << row.what;
        // The handler refers to row and held, which end with this round, so it is taken out before
        // they go. The checks in this loop are EXPECTs, which do not return early and skip this
        // line.
        relay.reshapeData = nullptr;
    }
}

TEST_F(KeyedTest, ARefusedSenderLeavesTheReceiverListeningForTheNext) {
    ASSERT_NE(0, relay.port);
    writeFile(src / "notes.txt", "for JACK only\n");
    std::string key = keyFile("both", std::string("* ") + SECRET + "\n");
    // FROM:* and no /X: one receiver has to outlast three callers, and a key press ends it, with
    // exit code 1.
    Child receiver = ws.startReceiver("JACK", {"FROM:*", dst.path, key});
    Child open;
    EXPECT_EQ(50, runSender(&open, {src / "*.*", "TO:JACK"})) << open.output;
    Child wrong;
    EXPECT_EQ(49, runSender(&wrong, {src / "*.*", "TO:JACK",
                                     keyFile("wrong", std::string("* ") + OTHER_SECRET + "\n")}))
        << wrong.output;
    // Checked before the keyed sender runs, since that one does write a file.
    EXPECT_EQ(0u, filesBelow(dst.path));
    Child keyed;
    EXPECT_EQ(0, runSender(&keyed, {src / "*.*", "TO:JACK", key})) << keyed.output;
    EXPECT_EQ("for JACK only\n", readFile(dst / "notes.txt"));
    pressKey(&receiver);
    EXPECT_EQ(1, waitChild(&receiver, 60000)) << receiver.output;
    size_t first = receiver.output.find("Sender JOE did not prove the key; refused.");
    ASSERT_NE(std::string::npos, first) << receiver.output;
    // Searching from one past the first hit demands a second refusal line, one for the keyless
    // caller and one for the wrong secret.
    EXPECT_NE(std::string::npos,
              receiver.output.find("Sender JOE did not prove the key; refused.", first + 1))
        << receiver.output;
    // A refused caller copied nothing, and gets no totals: only the keyed sender's are there.
    size_t totals = 0;
    for (size_t at = 0; (at = receiver.output.find(" file(s) copied.", at)) != std::string::npos;
         ++at)
        ++totals;
    EXPECT_EQ(1u, totals) << receiver.output;
}

// The first round copies, the second meets equal files under /R and must report them unchanged. /X
// ends the receiver after a session, so each round starts its own.
TEST_F(KeyedTest, FilesTheTargetHoldsAlreadyStayUnchangedBetweenKeyedPeers) {
    ASSERT_NE(0, relay.port);
    writeFile(src / "same-one.bin", patterned(200000, 4));
    writeFile(src / "same-two.txt", "kept as it is\n");
    std::string key = keyFile("both", std::string("* ") + SECRET + "\n");
    for (int round = 0; round < 2; ++round) {
        Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/R", "/X", key});
        Child sender;
        EXPECT_EQ(0, runSender(&sender, {src / "*.*", "TO:JACK", key})) << sender.output;
        EXPECT_EQ(0, waitChild(&receiver, 60000)) << receiver.output;
        const char* verdict = round == 0 ? "(File copied)" : "(File unchanged)";
        // Name and verdict are searched as one string, so the verdict of one file cannot stand in
        // for that of the other.
        EXPECT_TRUE(has(receiver.output, "same-one.bin           " + std::string(verdict)))
            << receiver.output;
        EXPECT_TRUE(has(receiver.output, "same-two.txt           " + std::string(verdict)))
            << receiver.output;
    }
    EXPECT_EQ(readFile(src / "same-one.bin"), readFile(dst / "same-one.bin"));
}

// A session that broke (the sender killed, every message that came authentic) keeps the
// partial file, and the next keyed session resumes it.
TEST_F(KeyedTest, AKeyedTransferThatBrokeIsResumedByTheNext) {
    ASSERT_NE(0, relay.port);
    constexpr size_t MIB = size_t(1) << 20;
    writeFile(src / "big.img", patterned(160 * MIB, 5));
    std::string key = keyFile("both", std::string("* ") + SECRET + "\n");
    // The hold comes at 96 of 160 MiB: far enough in for the partial file to be kept, with 64 MiB
    // still to come when the sender dies.
    relay.holdAfter = 96 * MIB;
    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/X", key});
    // Started without waiting for its end, unlike runSender, because it must still be running when
    // it is killed; /L is therefore given here.
    Child sender = startChild(programPath(), {src / "big.img", "TO:JACK", "/L", key}, senderEnv());
    // Killing before the relay holds could leave too little received for a resume, so the test
    // waits for that point.
    ASSERT_TRUE(relay.waitUntilHolding(60000)) << sender.output;
    killChild(&sender, SIGKILL);
    // A child ended by a signal is reported as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(128 + SIGKILL, waitChild(&sender, 10000));
    EXPECT_EQ(33, waitChild(&receiver, 30000)) << receiver.output;
    EXPECT_TRUE(has(receiver.output, "Incomplete file kept for resuming (")) << receiver.output;
    EXPECT_EQ(1u, timesIn(receiver.output, "NETBIOS Receive failed.")) << receiver.output;

    // Lifts the limit so that the second session can run to its end.
    relay.holdAfter = UINT64_MAX;
    // The first receiver has been waited for above, so the name JACK is free again; a second one
    // beside it would be refused the name.
    receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/X", key});
    Child again;
    EXPECT_EQ(0, runSender(&again, {src / "big.img", "TO:JACK", key})) << again.output;
    EXPECT_EQ(0, waitChild(&receiver, 60000)) << receiver.output;
    // Needed beside the comparison of contents, which a complete new copy would pass as well.
    EXPECT_TRUE(has(receiver.output, "resumed after ")) << receiver.output;
    EXPECT_EQ(readFile(src / "big.img"), readFile(dst / "big.img"));
    // One file in the target means that no partial file stayed behind beside the finished one.
    EXPECT_EQ(1u, filesBelow(dst.path));
}
