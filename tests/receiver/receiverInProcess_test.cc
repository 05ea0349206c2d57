// The receiver's session run in this process against a sender played through the submission
// seam: a write that fails in the middle of a file, and the drain of its data after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cmdline/settings.h"
#include "driver/console.h"
#include "driver/terminalOutput.h"
#include "io/transfer.h"
#include "receiver/receiverSession.h"
#include "support/fakePeer.h"
#include "support/station.h"
#include "support/testDirs.h"

namespace {

// Files larger than this cannot be written by this process while it stands.
struct FileSizeLimit {
    rlimit saved;
    void (*savedHandler)(int);
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        savedHandler = signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
        rlimit limited = {bytes, saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, savedHandler);
    }
};

HeaderSpec fileHeader(const std::string& name, const std::string& size,
                      const std::string& subdirectory = "") {
    HeaderSpec h;
    h.fileName = name;
    h.fileSize = size;
    h.subdirectory = subdirectory;
    return h;
}

struct ReceiverRun {
    std::string console;
    int result;
};

ReceiverRun receiveInProcess(FakePeer* peer, const std::string& target, bool createSubdirs) {
    settings.logEnabled = 0;
    static uint8_t block[TRANSFER_BLOCK_SIZE + DATA_BLOCK_SIZE];
    Transfer t = {0, 0, block, nullptr, block + TRANSFER_BLOCK_SIZE, {}, LOCK_STEP, {}};
    ReceiverOptions o = {"JACK_SKIFRCV", "JOE_SKIFMT", "JACK", false, false, true, false, {}};
    copyText(o.target.directory, sizeof o.target.directory, target.c_str());
    o.target.createSubdirs = createSubdirs;
    FakePeerInstalled installed(peer);
    testing::internal::CaptureStdout();
    Console screen;  // no log
    int result = runReceiver(&t, o, terminalOutput(&screen));
    return {testing::internal::GetCapturedStdout(), result};
}

// Waits until path exists, for at most two seconds.
bool appears(const std::string& path) {
    for (int i = 0; i < 200 && !fileExists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fileExists(path);
}

}  // namespace

TEST(ReceiverInProcess, AWriteThatFailsMidFileDrainsItsDataAndTheNextFileArrives) {
    TempDir target;
    FakePeer peer;
    peer.toReceive = {controlMessage(fileHeader("BIG.DAT", "00040001")),
                      std::string(20000, 'a'),
                      std::string(20000, 'b'),
                      "c",
                      controlMessage(fileHeader("SMALL.TXT", "00000003")),
                      "xyz",
                      controlMessage({.code = "002"})};
    settings.logEnabled = 0;
    static uint8_t block[TRANSFER_BLOCK_SIZE + DATA_BLOCK_SIZE];
    Transfer t = {0, 0, block, nullptr, block + TRANSFER_BLOCK_SIZE, {}, LOCK_STEP, {}};
    ReceiverOptions o = {"JACK_SKIFRCV", "JOE_SKIFMT", "JACK", false, false, true, false, {}};
    copyText(o.target.directory, sizeof o.target.directory, target.path.c_str());
    int result;
    std::string console;
    {
        FakePeerInstalled installed(&peer);
        FileSizeLimit limit(30000);
        testing::internal::CaptureStdout();
        Console screen;  // no log
        result = runReceiver(&t, o, terminalOutput(&screen));
        console = testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(0, result);
    ASSERT_EQ(3u, peer.sent.size());
    EXPECT_EQ("003", fieldOf(peer.sent[0], 20, 5));
    EXPECT_EQ("003", fieldOf(peer.sent[1], 20, 5));
    EXPECT_EQ("000", fieldOf(peer.sent[2], 20, 5));
    EXPECT_NE(std::string::npos,
              console.find("\nRcv BIG.DAT           (File copied)\n** ERROR ** Could not write to "
                           "the file.\nRcv SMALL.TXT           (File copied)\n        1 file(s) "
                           "copied. (3 bytes)"))
        << console;
    EXPECT_FALSE(fileExists(target / "BIG.DAT"));
    EXPECT_EQ("xyz", readFile(target / "SMALL.TXT"));
}

TEST(ReceiverInProcess, ADirectoryRemovedOrMadeAgainBetweenFilesIsOpenedAgain) {
    TempDir target;
    FakePeer peer;
    peer.toReceive = {controlMessage(fileHeader("A.TXT", "00000001", "SUB")),
                      "a",
                      controlMessage(fileHeader("B.TXT", "00000001", "SUB")),
                      "b",
                      controlMessage(fileHeader("C.TXT", "00000001", "SUB")),
                      "c",
                      controlMessage({.code = "002"})};
    std::string sub = target / "SUB";
    peer.beforeReceive = [&](FakePeer*, int number) {
        if (number == 2) {  // before B: the directory is made again
            ASSERT_TRUE(appears(sub + "/A.TXT"));
            ASSERT_EQ(0, system(("rm -rf '" + sub + "' && mkdir '" + sub + "'").c_str()));
        } else if (number == 4) {  // before C: it is gone, and /C makes it again
            ASSERT_TRUE(appears(sub + "/B.TXT"));
            ASSERT_EQ(0, system(("rm -rf '" + sub + "'").c_str()));
        }
    };
    ReceiverRun run = receiveInProcess(&peer, target.path, true);
    EXPECT_EQ(0, run.result);
    ASSERT_EQ(4u, peer.sent.size());
    for (int i = 0; i < 3; ++i) EXPECT_EQ("003", fieldOf(peer.sent[size_t(i)], 20, 5)) << i;
    EXPECT_EQ("c", readFile(sub + "/C.TXT"));
    EXPECT_NE(std::string::npos, run.console.find("\n        3 file(s) copied. (3 bytes)"))
        << run.console;
    EXPECT_EQ(std::string::npos, run.console.find("ERROR")) << run.console;
}

// A kept directory, or its parent, moved away and replaced by a link to where it went: the
// directory still is the one kept, but no longer below the target.
TEST(ReceiverInProcess, AKeptDirectoryReachedThroughALinkSinceIsNoLongerUsed) {
    struct Row {
        const char* subdirectory;  // on the wire
        const char* below;         // the same below the target
    } rows[] = {{"A\\B", "A/B"}, {"A", "A"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.below);
        TempDir target;
        TempDir outside;
        FakePeer peer;
        // The second file is refused, so no data follows its header.
        peer.toReceive = {controlMessage(fileHeader("ONE.TXT", "00000001", r.subdirectory)), "1",
                          controlMessage(fileHeader("TWO.TXT", "00000001", r.subdirectory)),
                          controlMessage({.code = "002"})};
        std::string below = r.below;
        peer.beforeReceive = [&](FakePeer*, int number) {
            if (number != 2) return;
            ASSERT_TRUE(appears(target / (below + "/ONE.TXT")));
            ASSERT_EQ(0, rename((target / "A").c_str(), (outside / "A").c_str()));
            ASSERT_EQ(0, symlink((outside / "A").c_str(), (target / "A").c_str()));
        };
        ReceiverRun run = receiveInProcess(&peer, target.path, true);
        ASSERT_LE(2u, peer.sent.size());
        EXPECT_EQ("003", fieldOf(peer.sent[0], 20, 5));
        EXPECT_EQ("048", fieldOf(peer.sent[1], 20, 5)) << run.console;
        EXPECT_EQ(3u, peer.sent.size());
        EXPECT_EQ(0, run.result);
        EXPECT_EQ("1", readFile(outside / (below + "/ONE.TXT")));
        EXPECT_FALSE(fileExists(outside / (below + "/TWO.TXT")));
    }
}
