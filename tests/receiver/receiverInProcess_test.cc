// The receiver's session run in this process against a sender played through the submission
// seam: a write that fails in the middle of a file, and the drain of its data after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// In directories the transfer makes, names it gave out before are still found: a file sent
// twice, a file named as a directory made for another, and a file that another process made
// there meanwhile; none of them replaces what is there.
TEST(ReceiverInProcess, NamesAlreadyTakenInDirectoriesTheTransferMadeAreFound) {
    struct Offered {
        const char* name;
        const char* subdirectory;
        const char* data;  // null: refused, no data follows
        const char* code;
    };
    struct Row {
        const char* what;
        std::vector<Offered> files;
        const char* foreign;  // made by another process before the last header, or null
        std::vector<std::pair<std::string, std::string>> after;  // path below target, content
    } rows[] = {
        {"the same file twice",
         {{"A.TXT", "NEW", "1", "003"}, {"A.TXT", "NEW", nullptr, "002"}},
         nullptr,
         {{"NEW/A.TXT", "1"}}},
        {"a file named as the directory made for the one before",
         {{"A.TXT", "NEW\\X", "1", "003"}, {"X", "NEW", nullptr, "048"}},
         nullptr,
         {{"NEW/X/A.TXT", "1"}}},
        {"a file named as a directory made below the kept one",
         {{"A.TXT", "NEW", "1", "003"}, {"B.TXT", "NEW\\X", "2", "003"}, {"X", "NEW", nullptr, "048"}},
         nullptr,
         {{"NEW/A.TXT", "1"}, {"NEW/X/B.TXT", "2"}}},
        {"the same name in the other case, kept apart",
         {{"A.TXT", "NEW", "1", "003"}, {"a.txt", "NEW", "2", "003"}},
         nullptr,
         {{"NEW/A.TXT", "1"}, {"NEW/a.txt", "2"}}},
        // Taken when its data has come, as when it is made a moment after the header: the
        // other process's file stays, and the file is not counted.
        {"a file another process made there meanwhile",
         {{"A.TXT", "NEW", "1", "003"}, {"B.TXT", "NEW", "2", "003"}},
         "B.TXT",
         {{"NEW/A.TXT", "1"}, {"NEW/B.TXT", "theirs"}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir target;
        FakePeer peer;
        for (const Offered& f : r.files) {
            std::string size = std::string(7, '0') + std::to_string(f.data ? strlen(f.data) : 1);
            peer.toReceive.push_back(controlMessage(fileHeader(f.name, size, f.subdirectory)));
            if (f.data) peer.toReceive.push_back(f.data);
        }
        peer.toReceive.push_back(controlMessage({.code = "002"}));
        int lastHeader = int(peer.toReceive.size()) - 3;
        std::string foreign = r.foreign ? target / (std::string("NEW/") + r.foreign) : "";
        peer.beforeReceive = [&](FakePeer*, int number) {
            if (number != lastHeader || foreign.empty()) return;
            ASSERT_TRUE(appears(target / "NEW/A.TXT"));
            writeFile(foreign, "theirs");
        };
        ReceiverRun run = receiveInProcess(&peer, target.path, true);
        EXPECT_EQ(0, run.result) << run.console;
        ASSERT_EQ(r.files.size() + 1, peer.sent.size()) << run.console;
        for (size_t i = 0; i < r.files.size(); ++i)
            EXPECT_EQ(r.files[i].code, fieldOf(peer.sent[i], 20, 5)) << i << run.console;
        for (const auto& [path, content] : r.after) EXPECT_EQ(content, readFile(target / path));
        if (r.foreign) {
            EXPECT_NE(std::string::npos,
                      run.console.find("\n** ERROR ** Unable to open the file on RECEIVER."))
                << run.console;
            EXPECT_NE(std::string::npos, run.console.find("1 file(s) copied. (1 bytes)"))
                << run.console;
        }
    }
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
