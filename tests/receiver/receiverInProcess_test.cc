// The receiver's session run in this process against a sender played through the submission
// seam: a write that fails in the middle of a file, and the drain of its data after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "cmdline/settings.h"
#include "protocol/transfer.h"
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

HeaderSpec fileHeader(const std::string& name, const std::string& size) {
    HeaderSpec h;
    h.fileName = name;
    h.fileSize = size;
    return h;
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
    uint8_t block[20000];
    Transfer t = {0, 0, block, nullptr, nullptr, {}};
    ReceiverOptions o = {"JACK_SKIFRCV", "JOE_SKIFMT", "JACK", false, false, true, {}};
    copyText(o.target.directory, sizeof o.target.directory, target.path.c_str());
    int result;
    std::string console;
    {
        FakePeerInstalled installed(&peer);
        FileSizeLimit limit(30000);
        testing::internal::CaptureStdout();
        result = runReceiver(&t, o);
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
