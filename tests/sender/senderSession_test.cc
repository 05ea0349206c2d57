// The built sender against a receiver played by the test through the nb routines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "netbios/commands.h"
#include "support/process.h"
#include "support/station.h"
#include "support/testDirs.h"

namespace {

// The tests tell the sender TO:JACK and it calls this longer name, so the station must register
// and listen under exactly this string.
constexpr char RECEIVER[] = "JACK_SKIFRCV";

// One header and what followed it. A refused file leaves dataLengths empty, while an accepted
// empty file leaves one entry of 0; the tests tell the two apart by that.
struct SeenFile {
    std::string header;
    std::vector<size_t> dataLengths;
    std::string data;
};

// Serves one transfer: each header answered by verdicts[name] (3 when missing), data of
// accepted files collected, the end message answered 0. Control messages are checked for
// their length on the way.
struct ScriptedReceiver {
    std::map<std::string, int> verdicts;
    std::vector<SeenFile> files;
    std::string endMessage;
    bool allControlMessagesFull = true;
    bool keepData = true;  // false: only the lengths, for files too large to hold

    bool serve(uint8_t session) {
        // Counts headers and the end message, not the data messages read further down. The bound
        // makes a sender that never sends its end message fail the test instead of holding it in
        // an endless loop.
        for (int messages = 0; messages < 1000; ++messages) {
            Message m = receiveMessage(session);
            if (m.rc != 0) return false;
            // Once false this stays false, so a single wrong length is still visible after the
            // transfer.
            allControlMessagesFull &= m.bytes.size() == 20000;
            if (fieldOf(m.bytes, 20, 5) == "002") {
                endMessage = m.bytes;
                std::string reply = controlMessage({.code = "000"});
                return sendMessage(session, reply) == 0;
            }
            SeenFile f{m.bytes, {}, {}};
            // The header fields lie back to back: name at 25 for 15, subdirectory at 40 for 255,
            // size at 295 for 10.
            std::string name = fieldOf(m.bytes, 25, 15);
            // The count check comes first because operator[] would insert a missing name with
            // verdict 0 instead of giving the default of 3.
            int verdict = verdicts.count(name) ? verdicts[name] : 3;
            // Holds the longest scripted verdict with its terminator: 3 becomes "003", -253
            // becomes "-253" and 0x10004 becomes "65540".
            char code[8];
            snprintf(code, sizeof code, "%03d", verdict);
            if (sendMessage(session, controlMessage({.code = code})) != 0) return false;
            // Compared as a whole number, so a scripted 259 expects no data although its low byte
            // is 3. Data sent after such a reply would be read as the next control message and
            // spoil the length check.
            if (verdict == 3 || verdict == 4) {
                size_t size = std::stoul(fieldOf(m.bytes, 295, 10));
                size_t got = 0;
                // The body runs before the size test because an empty file still sends one data
                // message of length 0. Left unread, it would be taken for the next header. A file
                // of 20001 bytes takes two rounds, 20000 and then 1.
                do {
                    Message d = receiveMessage(session);
                    if (d.rc != 0) return false;
                    got += d.bytes.size();
                    if (keepData) {
                        f.dataLengths.push_back(d.bytes.size());
                        f.data += d.bytes;
                    }
                } while (got < size);
            }
            // Reached after the last data message, so a file broken off halfway is not in the
            // list.
            files.push_back(f);
        }
        return false;
    }
    // Gives the first file with that name, or null. The pointer leads into files and goes stale
    // when serve appends to it.
    const SeenFile* find(const std::string& name) const {
        for (const SeenFile& f : files)
            if (fieldOf(f.header, 25, 15) == name) return &f;
        return nullptr;
    }
};

// GoogleTest builds a new fixture for each test, so every test starts with its own net and
// directory.
struct SenderTest : ::testing::Test {
    TestNet net;
    TempDir dir;
    std::vector<std::string> senderEnv() { return net.env("JOE", 1); }
};

}  // namespace

// The file sizes sit around the 20000-byte message: nothing, exactly one message, and one byte
// more. Two other files are refused with different verdicts to check the text shown for each.
TEST_F(SenderTest, VerdictsDataMessagesAndTotals) {
    // The station is up before the sender starts, so that its first name query can succeed.
    ASSERT_TRUE(startStation(net, 2, RECEIVER));
    makeDirs(dir / "A/B");
    writeFile(dir / "EMPTY.DAT", "");
    writeFile(dir / "EXACT.DAT", std::string(20000, 'e'));
    writeFile(dir / "OVER.DAT", std::string(20001, 'o'));
    writeFile(dir / "EXISTS.DAT", "x");
    writeFile(dir / "HIDDEN.DAT", "h");
    writeFile(dir / "A/B/DEEP.TXT", "deep");

    // The name is given in lower case, yet the call must reach JACK and the output must show
    // capitals. startChild returns while the sender runs, which leaves this thread free to play
    // the receiver.
    Child sender = startChild(programPath(), {dir.path, "TO:jack", "/S", "/L"}, senderEnv());
    ScriptedReceiver receiver;
    receiver.verdicts = {{"EXISTS.DAT", 2}, {"HIDDEN.DAT", 43}};
    // A session of 0 means that no call was taken, and there would be nothing to serve.
    uint8_t session = listenFor(RECEIVER, "*", 15000);
    ASSERT_NE(0, session) << sender.output;
    EXPECT_TRUE(receiver.serve(session));
    // Two files refused: the run says so in its exit code.
    ASSERT_EQ(50, waitChild(&sender, 30000)) << sender.output;

    EXPECT_TRUE(receiver.allControlMessagesFull);
    EXPECT_EQ("SKIFLINK Ver. 1.00", fieldOf(receiver.endMessage, 0, 20));
    EXPECT_EQ("002", fieldOf(receiver.endMessage, 20, 5));
    // Directories are made with a slash but must travel in the header with a backslash. A file at
    // the top has an empty subdirectory field.
    struct Row {
        const char* name;
        std::vector<size_t> lengths;
        const char* subdirectory;
    } rows[] = {
        {"EMPTY.DAT", {0}, ""}, {"EXACT.DAT", {20000}, ""}, {"OVER.DAT", {20000, 1}, ""},
        {"EXISTS.DAT", {}, ""}, {"HIDDEN.DAT", {}, ""},     {"DEEP.TXT", {4}, "A\\B"},
    };
    for (const Row& r : rows) {
        const SeenFile* f = receiver.find(r.name);
        ASSERT_TRUE(f) << r.name;
        EXPECT_EQ(r.lengths, f->dataLengths) << r.name;
        EXPECT_EQ(r.subdirectory, fieldOf(f->header, 40, 255)) << r.name;
    }
    EXPECT_EQ("deep", receiver.find("DEEP.TXT")->data);
    const std::string& out = sender.output;
    EXPECT_NE(std::string::npos,
              out.find("\nSend " + dir.path + "/EXISTS.DAT           (File exists)"))
        << out;
    EXPECT_NE(std::string::npos, out.find("/HIDDEN.DAT           (Rejected - Hidden File)")) << out;
    EXPECT_NE(std::string::npos, out.find("/OVER.DAT           (File copied)")) << out;
    EXPECT_NE(std::string::npos, out.find("\n SENDER  (SKIFLINK_ID=JOE)")) << out;
    EXPECT_NE(std::string::npos,
              out.find("\nCheck network for RECEIVER.\nFile Transfer Beginning to JACK"))
        << out;
    // The refused files count neither as files nor as bytes: 0 + 20000 + 20001 + 4 = 40005.
    EXPECT_NE(std::string::npos, out.find("\n        4 file(s) copied. (40005 bytes)")) << out;
}

// G.TXT and I.TXT have plain names, so their absence without /H shows that a dot directory is
// skipped with its contents, at the top and further down alike.
TEST_F(SenderTest, DotDirectoriesAreSentWithHiddenFilesOnly) {
    ASSERT_TRUE(startStation(net, 2, RECEIVER));
    makeDirs(dir / ".git/.deep");
    makeDirs(dir / "PLAIN/.inner");
    for (const char* f :
         {".top", ".git/G.TXT", ".git/.deep/D.TXT", "PLAIN/P.TXT", "PLAIN/.inner/I.TXT"})
        writeFile(dir / f, f);
    struct Row {
        std::vector<std::string> options;
        std::set<std::string> sent;  // subdirectory and name as the headers carry them
    } rows[] = {
        {{"/S"}, {"PLAIN\\P.TXT"}},
        {{"/S", "/H"},
         {"\\.top", ".git\\G.TXT", ".git\\.deep\\D.TXT", "PLAIN\\P.TXT", "PLAIN\\.inner\\I.TXT"}},
    };
    for (const Row& r : rows) {
        std::vector<std::string> args = {dir.path, "TO:JACK", "/L"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        Child sender = startChild(programPath(), args, senderEnv());
        ScriptedReceiver receiver;
        uint8_t session = listenFor(RECEIVER, "*", 15000);
        ASSERT_NE(0, session) << sender.output;
        EXPECT_TRUE(receiver.serve(session));
        // Files left out for being hidden are not refusals, so the exit code stays 0.
        EXPECT_EQ(0, waitChild(&sender, 30000)) << sender.output;
        // Both rows use the same station and name, so this session is ended before the next row
        // listens again.
        nbHangUp(0, session);
        // A top-level file has an empty subdirectory, which makes its key start with the
        // backslash, as in "\.top". The set makes the order of sending irrelevant.
        std::set<std::string> sent;
        for (const SeenFile& f : receiver.files)
            sent.insert(fieldOf(f.header, 40, 255) + "\\" + fieldOf(f.header, 25, 15));
        EXPECT_EQ(r.sent, sent) << r.options.size() << sender.output;
    }
}

// The sum is 3 * 999999999 = 2999999997, above the 2147483647 that a signed 32-bit total can hold.
TEST_F(SenderTest, TotalsBeyondTwoGigabytesAreCountedInFull) {
    ASSERT_TRUE(startStation(net, 2, RECEIVER));
    // Sparse files of the largest size a header holds: three of them pass 2^31 bytes.
    for (const char* name : {"A.BIN", "B.BIN", "C.BIN"}) {
        writeFile(dir / name, "");
        // Extends the empty file without writing data; the added range reads as zeros and need not
        // take up disk space.
        ASSERT_EQ(0, truncate((dir / name).c_str(), 999999999));
    }
    Child sender = startChild(programPath(), {dir / "*.BIN", "TO:JACK", "/L"}, senderEnv());
    ScriptedReceiver receiver;
    // serve still adds up the lengths to find the end of each file, but does not keep nearly 3 GB
    // in memory.
    receiver.keepData = false;
    uint8_t session = listenFor(RECEIVER, "*", 15000);
    ASSERT_NE(0, session) << sender.output;
    EXPECT_TRUE(receiver.serve(session));
    EXPECT_EQ(0, waitChild(&sender, 120000)) << sender.output;
    EXPECT_NE(std::string::npos,
              sender.output.find("\n        3 file(s) copied. (2999999997 bytes)"))
        << sender.output;
}

// Each refused value looks like an acceptance when cut to its low byte: 259 is 256 + 3, -253 is
// -256 + 3, and 0x10004 ends in 4. The sender has to judge the whole number.
TEST_F(SenderTest, RepliesBeyondAByteAreRefusalsAndShownAsSuch) {
    ASSERT_TRUE(startStation(net, 2, RECEIVER));
    struct Row {
        const char* name;
        int verdict;
        const char* shown;
        bool sent;
    } rows[] = {
        {"HIGH.DAT", 259, "(Unknown Error Message)", false},  // its low byte is 3
        {"NEGATIVE.DAT", -253, "(Unknown Error Message)", false},
        {"REPLACE.DAT", 0x10004, "(Unknown Error Message)", false},
        {"PLAIN.DAT", 3, "(File copied)", true},
    };
    ScriptedReceiver receiver;
    for (const Row& r : rows) {
        writeFile(dir / r.name, "x");
        receiver.verdicts[r.name] = r.verdict;
    }
    Child sender = startChild(programPath(), {dir.path, "TO:JACK", "/L"}, senderEnv());
    uint8_t session = listenFor(RECEIVER, "*", 15000);
    ASSERT_NE(0, session) << sender.output;
    EXPECT_TRUE(receiver.serve(session));
    ASSERT_EQ(50, waitChild(&sender, 30000)) << sender.output;
    for (const Row& r : rows) {
        const SeenFile* f = receiver.find(r.name);
        ASSERT_TRUE(f) << r.name;
        // Every file holds one byte, so data lengths are present exactly when the sender took the
        // reply as an acceptance.
        EXPECT_EQ(r.sent, !f->dataLengths.empty()) << r.name;
        EXPECT_NE(std::string::npos,
                  sender.output.find(std::string("/") + r.name + "           " + r.shown + "\n"))
            << r.name << sender.output;
    }
    EXPECT_NE(std::string::npos, sender.output.find("\n        1 file(s) copied. (1 bytes)"))
        << sender.output;
}

// No station is started here. Without /T there is a single attempt, which shows as one dot before
// the error.
TEST_F(SenderTest, NoReceiverGivesOneDotAndThirty) {
    writeFile(dir / "F.TXT", "f");
    Child sender;
    // runChild also waits for the exit, which is possible because no receiver has to be played
    // meanwhile.
    EXPECT_EQ(30,
              runChild(&sender, programPath(), {dir / "F.TXT", "TO:NOBODY", "/L"}, senderEnv()));
    EXPECT_NE(std::string::npos,
              sender.output.find("\nCheck network for RECEIVER.\n** ERROR ** NETBIOS Call failed. "
                                 "TO:<name> is not on the network. RC=x14"))
        << sender.output;
}

TEST_F(SenderTest, UnreadableListFileEndsBeforeAnyCall) {
    Child sender;
    EXPECT_EQ(1, runChild(&sender, programPath(), {dir / "missing.lst", "TO:JACK", "/F", "/L"},
                          senderEnv()));
    EXPECT_NE(std::string::npos, sender.output.find("\n** ERROR ** File not found RC=x02"))
        << sender.output;
    // The line printed before the name query must be missing, which shows that the list is opened
    // first.
    EXPECT_EQ(std::string::npos, sender.output.find("Check network"));
}

// The blanks and tabs around the entries must be ignored. Subdirectories count from each entry's
// own directory, so A/SUB/TWO.TXT travels as SUB and not A\SUB. An entry naming a directory stands
// for the files in it.
TEST_F(SenderTest, ListFileSendsEachSpecificationRelativeToItsOwnDirectory) {
    ASSERT_TRUE(startStation(net, 2, RECEIVER));
    makeDirs(dir / "A/SUB");
    makeDirs(dir / "B");
    writeFile(dir / "A/ONE.TXT", "1");
    writeFile(dir / "A/SKIP.DAT", "s");
    writeFile(dir / "A/SUB/TWO.TXT", "22");
    writeFile(dir / "B/THREE.BIN", "333");
    writeFile(dir / "list.lst", "  " + dir.path + "/A/*.TXT\n\t" + dir.path + "/B  \n");
    Child sender =
        startChild(programPath(), {dir / "list.lst", "TO:JACK", "/F", "/S", "/L"}, senderEnv());
    ScriptedReceiver receiver;
    uint8_t session = listenFor(RECEIVER, "*", 15000);
    ASSERT_NE(0, session) << sender.output;
    EXPECT_TRUE(receiver.serve(session));
    ASSERT_EQ(0, waitChild(&sender, 30000)) << sender.output;
    // SKIP.DAT is the fourth file on disk; the *.TXT of its entry keeps it out.
    ASSERT_EQ(3u, receiver.files.size()) << sender.output;
    EXPECT_EQ("", fieldOf(receiver.find("ONE.TXT")->header, 40, 255));
    EXPECT_EQ("SUB", fieldOf(receiver.find("TWO.TXT")->header, 40, 255));
    EXPECT_EQ("", fieldOf(receiver.find("THREE.BIN")->header, 40, 255));
}

// The list holds a single blank line. The sender must still call and send its end message, since
// serve returns true on no other path.
TEST_F(SenderTest, EmptyListFileStillEndsTheTransfer) {
    ASSERT_TRUE(startStation(net, 2, RECEIVER));
    writeFile(dir / "empty.lst", "\n");
    Child sender =
        startChild(programPath(), {dir / "empty.lst", "TO:JACK", "/F", "/L"}, senderEnv());
    ScriptedReceiver receiver;
    uint8_t session = listenFor(RECEIVER, "*", 15000);
    ASSERT_NE(0, session);
    EXPECT_TRUE(receiver.serve(session));
    EXPECT_EQ(0, waitChild(&sender, 30000));
    EXPECT_TRUE(receiver.files.empty());
    EXPECT_NE(std::string::npos, sender.output.find("\n        0 file(s) copied. (0 bytes)"));
}

TEST_F(SenderTest, NamesThatDoNotFitAHeaderGoToAPlainReceiverUnderAliases) {
    ASSERT_TRUE(startStation(net, 2, RECEIVER));
    writeFile(dir / "FOURTEEN_CHARS", "x");
    writeFile(dir / "OK.TXT", "ok");
    Child sender = startChild(programPath(), {dir.path, "TO:JACK", "/L"}, senderEnv());
    ScriptedReceiver receiver;
    uint8_t session = listenFor(RECEIVER, "*", 15000);
    ASSERT_NE(0, session);
    EXPECT_TRUE(receiver.serve(session));
    EXPECT_EQ(0, waitChild(&sender, 30000));
    ASSERT_EQ(2u, receiver.files.size());
    // The alias keeps the first six characters and adds ~1. The receiver sees this name in the
    // header, while the sender's output shows both.
    ASSERT_NE(nullptr, receiver.find("FOURTE~1"));
    EXPECT_EQ("x", receiver.find("FOURTE~1")->data);
    EXPECT_NE(std::string::npos,
              sender.output.find("/FOURTEEN_CHARS           (File copied) as FOURTE~1"))
        << sender.output;
    // The newline right after the verdict shows that a name that fits gets no alias.
    EXPECT_NE(std::string::npos, sender.output.find("/OK.TXT           (File copied)\n"))
        << sender.output;
}

TEST_F(SenderTest, EachFileIsDoneBeforeTheNextLineAndAShortReadEndsTheSession) {
    // A kernel attribute file claims a page and gives a line: it runs short while being sent.
    const std::string shortFile = "/sys/kernel/mm/transparent_hugepage/enabled";
    // Not every system offers this file, and the test has no other source for a short read.
    if (!fileExists(shortFile)) GTEST_SKIP() << "no " << shortFile;
    ASSERT_TRUE(startStation(net, 2, RECEIVER));
    writeFile(dir / "ONE.TXT", "1");
    writeFile(dir / "TWO.TXT", "2");
    // The 300 characters exceed the 257 an entry may have, so this line must be reported and
    // skipped while the list goes on.
    writeFile(dir / "list.lst", dir / "ONE.TXT" + "\n" + std::string(300, 'x') + "\n" + shortFile +
                                    "\n" + dir / "TWO.TXT" + "\n");
    Child sender =
        startChild(programPath(), {dir / "list.lst", "TO:JACK", "/F", "/L"}, senderEnv());
    ScriptedReceiver receiver;
    uint8_t session = listenFor(RECEIVER, "*", 15000);
    ASSERT_NE(0, session) << sender.output;
    EXPECT_FALSE(receiver.serve(session));  // the session ends inside the short file
    EXPECT_EQ(32, waitChild(&sender, 30000)) << sender.output;
    // One unbroken string checks the order as well: the verdict on ONE.TXT comes before the
    // complaint about the next entry. TWO.TXT is still named but gets no verdict, because its send
    // fails on the ended session.
    EXPECT_NE(
        std::string::npos,
        sender.output.find("/ONE.TXT           (File copied)\n** ERROR ** List entry longer "
                           "than 257 characters; skipped.\nSend " +
                           shortFile +
                           "           (File copied)\n** ERROR ** Could not read the "
                           "file.\nSend " +
                           dir / "TWO.TXT" + "          \n** ERROR ** NETBIOS Send failed. RC=x08"))
        << sender.output;
}

TEST_F(SenderTest, RetryFindsAReceiverThatAppearsDuringThePause) {
    writeFile(dir / "F.TXT", "f");
    Child sender = startChild(programPath(), {dir / "F.TXT", "TO:JACK", "/T=1", "/L"}, senderEnv());
    // The first attempt fails (nobody answers the name query); then the sender waits a minute.
    ASSERT_TRUE(waitForOutput(&sender, "RECEIVER.", 10000)) << sender.output;
    // Gives the first name query time to fail. If the station came up too early, the first attempt
    // could succeed and the second dot would be missing.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(startStation(net, 2, RECEIVER));
    ScriptedReceiver receiver;
    // The limit has to outlast the one-minute pause set by /T=1.
    uint8_t session = listenFor(RECEIVER, "*", 90000);
    ASSERT_NE(0, session) << sender.output;
    EXPECT_TRUE(receiver.serve(session));
    EXPECT_EQ(0, waitChild(&sender, 30000));
    // Two dots stand for two attempts, the failed one and the one that got through.
    EXPECT_NE(std::string::npos, sender.output.find("RECEIVER..\nFile Transfer Beginning to JACK"))
        << sender.output;
}
