// The sender's session run in this process against a peer played through the submission seam:
// what only whole processes showed before, the order of the console's lines while the next
// file is looked at ahead, and a fatal search in the middle of a tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmdline/settings.h"
#include "driver/console.h"
#include "driver/terminalOutput.h"
#include "io/transfer.h"
#include "protocol/dataPhase.h"
#include "protocol/extension.h"
#include "protocol/statusText.h"
#include "sender/senderSession.h"
#include "support/fakePeer.h"
#include "support/station.h"
#include "support/testDirs.h"

namespace {

// A receiver that answers each header with verdicts[name] (3 when missing) and the end with 0.
struct AnsweringPeer : FakePeer {
    std::function<std::string(const std::string& name)> verdictFor = [](const std::string&) {
        return std::string("003");
    };
    std::function<void(const std::string& name)> onHeader = [](const std::string&) {};
    size_t dataDue = 0;  // of the accepted file
    AnsweringPeer() {
        onSend = [this](FakePeer*, const std::string& m) {
            if (dataDue > 0 || m.empty()) {
                dataDue -= std::min(dataDue, m.size());
                return;
            }
            std::string code = fieldOf(m, 20, 5);
            if (code == "002") {
                toReceive.push_back(controlMessage({.code = "000"}));
                return;
            }
            std::string name = fieldOf(m, 25, 15);
            onHeader(name);
            std::string verdict = verdictFor(name);
            if (verdict == "003" || verdict == "004") dataDue = std::stoul(fieldOf(m, 295, 10));
            toReceive.push_back(controlMessage({.code = verdict}));
        };
    }
};

// An extended receiver that agrees to the flow (a window of one, unless told another window
// and data size) and to chunk digests, and after each file's digest says what came of it:
// outcomeFor(name), or what doneFor writes.
struct DigestingPeer : FakePeer {
    uint16_t window = 1;
    uint32_t dataSize = FLOW_DATA_SIZE;
    std::function<uint8_t(const std::string& name)> outcomeFor = [](const std::string&) {
        return uint8_t(OUTCOME_KEPT);
    };
    std::function<std::string(uint8_t outcome)> doneFor = [](uint8_t outcome) {
        std::string m(TRANSFER_BLOCK_SIZE, '\0');
        uint16_t length = 0;
        writeDoneMessage(reinterpret_cast<uint8_t*>(m.data()), DoneOutcomes{1, {outcome}}, true,
                         &length);
        return m.substr(0, length);
    };
    uint64_t dataDue = 0;
    bool digestDue = false;
    std::string name;
    DigestingPeer() {
        onSend = [this](FakePeer*, const std::string& m) {
            if (digestDue) {
                // The file's one chunk: its digest comes behind its last data.
                bool last = m.size() >= dataDue + DIGEST_SIZE;
                dataDue -= std::min<uint64_t>(dataDue, m.size());
                if (!last) return;
                digestDue = false;
                // An empty message stands for none.
                if (std::string done = doneFor(outcomeFor(name)); !done.empty())
                    toReceive.push_back(done);
                return;
            }
            if (fieldOf(m, 20, 5) == "002") {
                toReceive.push_back(controlMessage({.code = "000"}));
                return;
            }
            ExtensionRecord header;
            readMessageExtension(reinterpret_cast<const uint8_t*>(m.data()), m.size(), &header);
            name = header.name;
            dataDue = header.size;
            digestDue = true;
            std::string reply = controlMessage({.code = "003"});
            ExtensionRecord ack = {};
            ack.kind = EXT_ACKNOWLEDGEMENT;
            ack.features = FEATURE_FLOW | FEATURE_DIGEST;
            ack.window = window;
            ack.dataSize = dataSize;
            size_t end = 0;
            writeMessageExtension(reinterpret_cast<uint8_t*>(reply.data()), ack, &end);
            toReceive.push_back(reply.substr(0, end));
        };
    }
};

struct SenderRun {
    std::string console;
    int result;
};

SenderRun runInProcess(FakePeer* peer, char* spec, bool listFile = false, int subdirs = 0) {
    settings.logEnabled = 0;
    static uint8_t blocks[2 * TRANSFER_BLOCK_SIZE + DATA_BLOCK_SIZE];
    Transfer t = {0, 0, blocks, blocks + 20000, blocks + 40000, {}, LOCK_STEP, {}};
    SenderOptions o = {"JOE_SKIFMT", "JACK_SKIFRCV", "JOE", "JACK", listFile, 0, subdirs, 0, 0};
    FakePeerInstalled installed(peer);
    testing::internal::CaptureStdout();
    uint8_t callRc = 0;
    Console screen;  // no log
    int result = runSender(&t, o, spec, terminalOutput(&screen), &callRc);
    return {testing::internal::GetCapturedStdout(), result};
}

std::string afterBeginning(const std::string& console) {
    size_t at = console.find("\nFile Transfer Beginning to JACK");
    return at == std::string::npos ? console : console.substr(at + 32);
}

}  // namespace

TEST(SenderInProcess, LinesKeepTheirOrderWhileTheNextFileIsLookedAtAhead) {
    TempDir dir;
    writeFile(dir / "ONE.TXT", "1");
    writeFile(dir / "TWO.TXT", std::string(45000, 't'));
    writeFile(dir / "THREE.TXT", "3");
    std::string list = dir / "files.lst";
    writeFile(list, dir / "ONE.TXT " + std::string(300, 'x') + "\n" + dir / "TWO.TXT\n" +
                        dir / "NONE.TXT " + dir / "THREE.TXT\n");
    AnsweringPeer peer;
    peer.verdictFor = [](const std::string& name) {
        return std::string(name == "THREE.TXT" ? "002" : "003");
    };
    char spec[PATH_BUFFER_SIZE];
    copyText(spec, sizeof spec, list.c_str());
    SenderRun run = runInProcess(&peer, spec, true);
    EXPECT_EQ(50, run.result) << "an entry skipped, a name that matched nothing, a file refused";
    std::string pad = "          ";
    EXPECT_EQ("\nSend " + dir / "ONE.TXT" + pad + " (File copied)" +
                  "\n** ERROR ** List entry longer than 257 characters; skipped." + "\nSend " +
                  dir / "TWO.TXT" + pad + " (File copied)" + "\n** ERROR ** No file matches " +
                  dir / "NONE.TXT" + "." + "\nSend " + dir / "THREE.TXT" + pad + " (File exists)" +
                  "\n        2 file(s) copied. (45001 bytes)" +
                  "\n** ERROR ** 1 of 3 file(s) did not arrive.",
              afterBeginning(run.console));
    // Header, one data message; header, three; header refused; the end.
    ASSERT_EQ(8u, peer.sent.size());
    EXPECT_EQ("1", peer.sent[1]);
    EXPECT_EQ(5000u, peer.sent[5].size());
    EXPECT_EQ("002", fieldOf(peer.sent[7], 20, 5));
}

TEST(SenderInProcess, AFailedSearchInTheTreeEndsTheSessionAfterTheFileUnderWay) {
    TempDir dir;
    writeFile(dir / "A.TXT", "abc");
    makeDirs(dir / "SUB");
    writeFile(dir / "SUB/B.TXT", "b");
    AnsweringPeer peer;
    // The subdirectory goes after it was found and before it is searched.
    peer.onHeader = [&](const std::string&) {
        unlink((dir / "SUB/B.TXT").c_str());
        rmdir((dir / "SUB").c_str());
    };
    char spec[PATH_BUFFER_SIZE];
    copyText(spec, sizeof spec, (dir.path + "/*.*").c_str());
    SenderRun run = runInProcess(&peer, spec, false, 1);
    EXPECT_EQ(19, run.result);
    EXPECT_EQ("\nSend " + dir / "A.TXT" + "           (File copied)" +
                  "\n** ERROR ** Network access is denied.",
              afterBeginning(run.console));
    // The file under way got its data; no end message follows.
    ASSERT_EQ(2u, peer.sent.size());
    EXPECT_EQ("abc", peer.sent[1]);
}

TEST(SenderInProcess, AMissingStartingDirectoryIsAFailedSearch) {
    TempDir dir;
    AnsweringPeer peer;
    char spec[PATH_BUFFER_SIZE];
    copyText(spec, sizeof spec, (dir.path + "/NONE/*.*").c_str());
    SenderRun run = runInProcess(&peer, spec);
    EXPECT_EQ(19, run.result);
    EXPECT_EQ("\n** ERROR ** Network access is denied.", afterBeginning(run.console));
    EXPECT_TRUE(peer.sent.empty());
}

TEST(SenderInProcess, AReplyThatDoesNotComeEndsTheSession) {
    TempDir dir;
    writeFile(dir / "A.TXT", "a");
    writeFile(dir / "B.TXT", "b");
    AnsweringPeer peer;
    // The verdict on the first file is not there within the time; it might come later.
    peer.failReceive[0] = 0x05;
    char spec[PATH_BUFFER_SIZE];
    copyText(spec, sizeof spec, (dir.path + "/A.TXT,B.TXT").c_str());
    SenderRun run = runInProcess(&peer, spec);
    EXPECT_EQ(32, run.result);
    EXPECT_TRUE(peer.hungUp);
    // Nothing more went out on the session: neither A's data nor B's header.
    ASSERT_EQ(1u, peer.sent.size());
    std::string a =
        "\nSend " + dir / "A.TXT" + "          \n** ERROR ** NETBIOS Receive failed. RC=x05";
    std::string b =
        "\nSend " + dir / "B.TXT" + "          \n** ERROR ** NETBIOS Send failed. RC=x08";
    std::string console = afterBeginning(run.console);
    EXPECT_NE(std::string::npos, console.find(a)) << console;
    EXPECT_NE(std::string::npos, console.find(b)) << console;
}

TEST(SenderInProcess, WhatTheReceiverSaysCameOfAFileDecidesWhetherItCounts) {
    TempDir dir;
    writeFile(dir / "A.TXT", "aaaa");
    writeFile(dir / "B.TXT", "bb");
    std::string a = dir / "A.TXT";
    std::string b = dir / "B.TXT";
    struct Row {
        const char* what;
        uint8_t outcome;  // of A.TXT; B.TXT is kept
        std::string line;
        std::string totals;
    } rows[] = {
        {"kept", OUTCOME_KEPT, "", "2 file(s) copied. (6 bytes)"},
        {"not written", OUTCOME_NOT_WRITTEN,
         "\n** ERROR ** Could not write to the file on RECEIVER, not kept: " + a,
         "1 file(s) copied. (2 bytes)"
         "\n** ERROR ** 1 of 2 file(s) did not arrive."},
        {"not named", OUTCOME_NOT_NAMED,
         "\n** ERROR ** Unable to name the file on RECEIVER, not kept: " + a,
         "1 file(s) copied. (2 bytes)"
         "\n** ERROR ** 1 of 2 file(s) did not arrive."},
        {"an outcome this sender does not know", 0xEE,
         "\n** ERROR ** File not kept on RECEIVER: " + a,
         "1 file(s) copied. (2 bytes)"
         "\n** ERROR ** 1 of 2 file(s) did not arrive."},
    };
    for (const Row& r : rows) {
        DigestingPeer peer;
        peer.outcomeFor = [&](const std::string& name) {
            return name == "A.TXT" ? r.outcome : uint8_t(OUTCOME_KEPT);
        };
        char spec[PATH_BUFFER_SIZE];
        copyText(spec, sizeof spec, (a + ",B.TXT").c_str());
        SenderRun run = runInProcess(&peer, spec);
        EXPECT_EQ(r.outcome == OUTCOME_KEPT ? 0 : 50, run.result) << r.what;
        std::string pad = "           ";
        EXPECT_EQ("\nSend " + a + pad + "(File copied)" + r.line + "\nSend " + b + pad +
                      "(File copied)\n        " + r.totals,
                  afterBeginning(run.console))
            << r.what;
        // Header and data with the chunk's digest behind it for each, then the end.
        ASSERT_EQ(5u, peer.sent.size()) << r.what;
        EXPECT_EQ("aaaa" + std::string(reinterpret_cast<const char*>(digestOf("aaaa", 4).bytes),
                                       DIGEST_SIZE),
                  peer.sent[1]);
    }
}

// Outcomes may come later than the replies after the file's data, but never for more files than
// had their data sent, nor after the end reply.
TEST(SenderInProcess, OutcomesThatCannotBeRightEndTheSession) {
    TempDir dir;
    writeFile(dir / "A.TXT", "aaaa");
    writeFile(dir / "B.TXT", "bb");
    auto twoFiles = [](uint8_t outcome) {
        std::string m(TRANSFER_BLOCK_SIZE, '\0');
        uint16_t length = 0;
        writeDoneMessage(reinterpret_cast<uint8_t*>(m.data()), DoneOutcomes{2, {outcome, outcome}},
                         true, &length);
        return m.substr(0, length);
    };
    struct Row {
        const char* what;
        std::function<std::string(uint8_t outcome)> doneFor;
        int result;
        size_t sent;        // messages that went out
        std::string after;  // the file whose line the failure follows
    } rows[] = {
        // As after a lost reply: the session ends, and the end message fails; nothing of
        // B.TXT's data went.
        {"a done message for two files when one had its data sent", twoFiles, 32, 3, "B.TXT"},
        {"the end reply with both outcomes still due", [](uint8_t) { return std::string(); },
         ST_COMMUNICATION_FAILED, 5, "B.TXT           (File copied)"},
    };
    for (const Row& r : rows) {
        DigestingPeer peer;
        peer.doneFor = r.doneFor;
        char spec[PATH_BUFFER_SIZE];
        copyText(spec, sizeof spec, (dir.path + "/A.TXT,B.TXT").c_str());
        SenderRun run = runInProcess(&peer, spec);
        EXPECT_EQ(r.result, run.result) << r.what;
        EXPECT_TRUE(peer.hungUp) << r.what;
        EXPECT_EQ(r.sent, peer.sent.size()) << r.what;
        EXPECT_NE(std::string::npos,
                  run.console.find("\nSend " + dir / r.after + (r.sent == 3 ? "          " : "") +
                                   "\n** ERROR ** Failed communication attempt."))
            << r.what << run.console;
    }
}

TEST(SenderInProcess, AProbeTakenForAFileIsFollowedByItsDataOrEndsTheSession) {
    TempDir dir;
    int fd = open((dir / "BIG.BIN").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(0, ftruncate(fd, 1000000000));
    close(fd);
    writeFile(dir / "SMALL.TXT", "s");
    std::string list = dir / "files.lst";
    writeFile(list, dir / "BIG.BIN\n" + dir / "SMALL.TXT\n");
    struct Row {
        const char* what;
        bool acknowledges;
        int result;
    } rows[] = {
        // The large file is not sent to a plain receiver: not every file arrives.
        {"a plain peer: the empty file's one data message, then on in step", false, 50},
        // The session ends, so the later files and the end message fail as after any break.
        {"an extended peer, which never takes it: out of step", true, ST_SEND_FAILED},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        AnsweringPeer peer;
        auto answer = peer.onSend;
        peer.onSend = [&](FakePeer* p, const std::string& m) {
            answer(p, m);
            if (!r.acknowledges || m.size() < 375 || fieldOf(m, 25, 15) != "..") return;
            // The acknowledgement over the reply just queued.
            std::string& reply = peer.toReceive.back();
            ExtensionRecord ack = {};
            ack.kind = EXT_ACKNOWLEDGEMENT;
            writeMessageExtension(reinterpret_cast<uint8_t*>(reply.data()), ack);
        };
        char spec[PATH_BUFFER_SIZE];
        copyText(spec, sizeof spec, list.c_str());
        SenderRun run = runInProcess(&peer, spec, true);
        EXPECT_EQ(r.result, run.result) << run.console;
        auto probe = std::find_if(peer.sent.begin(), peer.sent.end(), [](const std::string& m) {
            return m.size() >= 375 && fieldOf(m, 25, 15) == "..";
        });
        ASSERT_NE(peer.sent.end(), probe);
        if (r.acknowledges) {
            EXPECT_NE(std::string::npos, run.console.find("\n** ERROR ** Failed communication "
                                                          "attempt."))
                << run.console;
            continue;
        }
        ASSERT_GE(peer.sent.end() - probe, 3);
        EXPECT_EQ("", probe[1]) << "the data of the empty file it was taken for";
        EXPECT_EQ("SMALL.TXT", fieldOf(probe[2], 25, 15));
        EXPECT_NE(std::string::npos,
                  run.console.find("/SMALL.TXT          " + std::string(" (File copied)")))
            << run.console;
    }
}

TEST(SenderInProcess, AReplyThatNamesAPartialFileGetsAClaimEvenWhenItsOffsetCannotBeTaken) {
    TempDir dir;
    writeFile(dir / "F.TXT", "abc");
    DigestingPeer peer;
    auto answer = peer.onSend;
    bool claimed = false;
    std::string claim;
    peer.onSend = [&](FakePeer* p, const std::string& m) {
        if (peer.digestDue && !claimed) {
            // The first message of the data phase is the claim, not data.
            claimed = true;
            claim = m;
            return;
        }
        answer(p, m);
        if (m.size() < 375 || fieldOf(m, 20, 5) != "001") return;
        std::string& reply = peer.toReceive.back();
        ExtensionRecord ack = {};
        ack.kind = EXT_ACKNOWLEDGEMENT;
        ack.features = FEATURE_FLOW | FEATURE_DIGEST | FEATURE_RESUME;
        ack.window = 1;
        ack.dataSize = FLOW_DATA_SIZE;
        ack.hasResume = true;
        ack.resumeOffset = 12345;  // not a whole number of chunks, and past the file's end
        reply.resize(TRANSFER_BLOCK_SIZE);
        size_t end = 0;
        writeMessageExtension(reinterpret_cast<uint8_t*>(reply.data()), ack, &end);
        reply.resize(end);
    };
    char spec[PATH_BUFFER_SIZE];
    copyText(spec, sizeof spec, (dir / "F.TXT").c_str());
    SenderRun run = runInProcess(&peer, spec);
    EXPECT_EQ(0, run.result) << run.console;
    EXPECT_EQ(std::string(1, char(CLAIM_NONE)), claim);
    EXPECT_NE(std::string::npos, run.console.find("1 file(s) copied. (3 bytes)")) << run.console;
}

// A receiver may agree to a flow that serves nobody: a window below one, or data messages so
// small that a file goes byte by byte. The sender then keeps to the lock-step flow: whole
// blocks for every control message, data messages as large as the plain transfer's.
TEST(SenderInProcess, AFlowTooSmallToServeFallsBackToLockStep) {
    TempDir dir;
    writeFile(dir / "A.TXT", std::string(2000, 'a'));
    writeFile(dir / "B.TXT", "b");
    const size_t BLOCK = TRANSFER_BLOCK_SIZE;
    const std::vector<size_t> lockStep = {BLOCK, 2000 + DIGEST_SIZE, BLOCK, 1 + DIGEST_SIZE, BLOCK};
    struct Row {
        const char* what;
        uint16_t window;
        uint32_t dataSize;
        bool flow;
        std::vector<size_t> sizes;  // of the messages sent, the data's where there is no flow
    } rows[] = {
        {"window 0 and data size 1", 0, 1, false, lockStep},
        {"window 0", 0, FLOW_DATA_SIZE, false, lockStep},
        {"data size 1", 1, 1, false, lockStep},
        {"data size just below the floor", 1, FLOW_DATA_SIZE_MIN - 1, false, lockStep},
        {"data size at the floor", 1, FLOW_DATA_SIZE_MIN, true, {}},
    };
    for (const Row& r : rows) {
        DigestingPeer peer;
        peer.window = r.window;
        peer.dataSize = r.dataSize;
        char spec[PATH_BUFFER_SIZE];
        copyText(spec, sizeof spec, (dir.path + "/A.TXT,B.TXT").c_str());
        SenderRun run = runInProcess(&peer, spec);
        EXPECT_EQ(0, run.result) << r.what;
        std::vector<size_t> sizes;
        for (const std::string& m : peer.sent) sizes.push_back(m.size());
        if (!r.flow) {
            EXPECT_EQ(r.sizes, sizes) << r.what;
            continue;
        }
        // The first header goes before the acknowledgement; the second is compact, and the data
        // between them comes in messages of the agreed size.
        ASSERT_LE(6u, sizes.size()) << r.what;
        EXPECT_EQ(BLOCK, sizes[0]) << r.what;
        for (size_t i = 1; i < 4; ++i) EXPECT_EQ(FLOW_DATA_SIZE_MIN, sizes[i]) << r.what << i;
        EXPECT_EQ(2000 - 3 * FLOW_DATA_SIZE_MIN + DIGEST_SIZE, sizes[4]) << r.what;
        EXPECT_GT(BLOCK, sizes[5]) << r.what;
    }
}

// A file under /proc says it is empty and has content: it goes as long as its header says, and
// the sender says that it grew.
TEST(SenderInProcess, AFileThatGrewGoesAsLongAsItsHeaderSaysAndIsNamedAsChanged) {
    struct Row {
        const char* what;
        bool digests;
        std::string data;  // the one data message
    } rows[] = {
        {"to a plain receiver", false, ""},
        {"with digests", true,
         std::string(reinterpret_cast<const char*>(digestOf("", 0).bytes), DIGEST_SIZE)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        AnsweringPeer plain;
        DigestingPeer digesting;
        FakePeer* peer = r.digests ? static_cast<FakePeer*>(&digesting) : &plain;
        char spec[PATH_BUFFER_SIZE];
        copyText(spec, sizeof spec, "/proc/self/stat");
        SenderRun run = runInProcess(peer, spec);
        EXPECT_EQ(0, run.result) << run.console;
        ASSERT_EQ(3u, peer->sent.size()) << run.console;
        EXPECT_EQ(r.data, peer->sent[1]);
        EXPECT_NE(
            std::string::npos,
            run.console.find("/proc/self/stat           (File copied)\n** WARNING ** The file "
                             "grew while it was sent; only its first 0 bytes went."))
            << run.console;
    }
}

TEST(SenderInProcess, EveryPatternThatFindsNothingIsNamed) {
    TempDir dir;
    writeFile(dir / "ONE.TXT", "1");
    makeDirs(dir / "SUB");
    writeFile(dir / "SUB/TWO.C", "2");
    struct Row {
        const char* what;
        std::string spec;
        int subdirs;
        std::vector<std::string> named;  // patterns said to find nothing
    } rows[] = {
        {"a misspelt name beside one that is there", dir / "ONE.TXT,TYPO.TXT", 0, {"TYPO.TXT"}},
        {"a pattern that finds nothing anywhere in the tree", dir / "*.TXT,*.H,*.C", 1, {"*.H"}},
        {"a pattern found only further down counts", dir / "*.C", 1, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        AnsweringPeer peer;
        char spec[PATH_BUFFER_SIZE];
        copyText(spec, sizeof spec, r.spec.c_str());
        SenderRun run = runInProcess(&peer, spec, false, r.subdirs);
        EXPECT_EQ(r.named.empty() ? 0 : 50, run.result) << run.console;
        for (const std::string& piece : r.named) {
            EXPECT_NE(std::string::npos,
                      run.console.find("\n** ERROR ** No file matches " + dir / piece + "."))
                << run.console;
        }
        if (r.named.empty()) {
            EXPECT_EQ(std::string::npos, run.console.find("No file matches")) << run.console;
        }
    }
}
