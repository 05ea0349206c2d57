/*
 * Checks how path arguments are turned into absolute paths, for what is sent and for the directory
 * received into. The fixture builds a small real tree and makes it the current directory, so
 * relative names resolve against known entries. Both functions under test rewrite the caller's
 * buffer in place, so each case copies its text into a fresh one and compares both the status and
 * what the buffer holds afterwards.
 */
#include "cmdline/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "cmdline/settings.h"
#include "driver/console.h"
#include "driver/terminalOutput.h"
#include "protocol/statusText.h"
#include "support/testDirs.h"

namespace {

// Runs with the current directory in a small tree: DATA/ (a directory), REPORT.TXT (a file),
// .hidden/ (a hidden directory).
struct PathsTest : ::testing::Test {
    TempDir dir;
    std::string previous;
    void SetUp() override {
        resetSettings();
        settings.logEnabled = 0;
        char cwd[4096];
        // Taken before the chdir below, so that TearDown can return there.
        previous = getcwd(cwd, sizeof cwd);
        makeDirs(dir / "DATA");
        makeDirs(dir / ".hidden");
        writeFile(dir / "REPORT.TXT", "x");
        ASSERT_EQ(0, chdir(dir.path.c_str()));
    }
    // The current directory belongs to the whole process, so it is put back for the tests that
    // follow, and before dir is destroyed. The negation only quiets the warning about an unused
    // result.
    void TearDown() override { (void)!chdir(previous.c_str()); }

    std::string expand(const std::string& spec, bool hidden = false) {
        // Set on each call, so that no row inherits the setting of the one before.
        settings.hiddenFiles = hidden;
        char buffer[PATH_BUFFER_SIZE];
        copyText(buffer, sizeof buffer, spec.c_str());
        EXPECT_EQ(0, expandSendSpec(buffer)) << spec;
        return buffer;
    }
};

}  // namespace

TEST_F(PathsTest, SendSpecificationsAreMadeAbsoluteAndDirectoriesWidened) {
    const std::string d = dir.path;
    struct Row {
        std::string spec;
        bool hidden;
        std::string expanded;
    } rows[] = {
        {"*.*", false, d + "/*.*"},
        {"SUB/*.TXT", false, d + "/SUB/*.TXT"},
        {"DATA", false, d + "/DATA/*.*"},
        {d + "/DATA", false, d + "/DATA/*.*"},
        {d + "/DATA/", false, d + "/DATA/*.*"},
        {"REPORT.TXT", false, d + "/REPORT.TXT"},
        {d + "/NONE", false, d + "/NONE"},
        {"REPORT.", false, d + "/REPORT."},
        {"..", false, d + "/.."},
        {".hidden", false, d + "/.hidden"},
        {".hidden", true, d + "/.hidden/*.*"},
        {"/", false, "/*.*"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.expanded, expand(r.spec, r.hidden)) << r.spec;
}

TEST_F(PathsTest, SpecificationThatWouldNotFitIsRefusedUntouched) {
    // The name and its zero leave one byte of the buffer free.
    std::string longName(PATH_BUFFER_SIZE - 2, 'n');  // fits alone, not after the directory
    char buffer[PATH_BUFFER_SIZE];
    copyText(buffer, sizeof buffer, longName.c_str());
    EXPECT_NE(0, expandSendSpec(buffer));
    EXPECT_EQ(longName, buffer);
}

// The absolute path is written even when the directory is refused. A file, a wildcard and a hidden
// directory count as missing, and a trailing slash is kept.
TEST_F(PathsTest, ReceiveDirectoryMustExist) {
    const std::string d = dir.path;
    struct Row {
        std::string directory;
        int result;
        std::string absolute;
    } rows[] = {
        {"DATA", 0, d + "/DATA"},
        {d + "/DATA/", 0, d + "/DATA/"},
        {"/", 0, "/"},
        {".", 0, d + "/."},
        {"NONE", ST_PATH_MISSING, d + "/NONE"},
        {"REPORT.TXT", ST_PATH_MISSING, d + "/REPORT.TXT"},
        {d + "/*.*", ST_PATH_MISSING, d + "/*.*"},
        {".hidden", ST_PATH_MISSING, d + "/.hidden"},
    };
    Console console;
    for (const Row& r : rows) {
        char buffer[PATH_BUFFER_SIZE];
        copyText(buffer, sizeof buffer, r.directory.c_str());
        EXPECT_EQ(r.result, checkReceiveDir(buffer, terminalOutput(&console))) << r.directory;
        EXPECT_EQ(r.absolute, buffer) << r.directory;
    }
}
