// The current and the program's directory, directory creation and free space.
#include "platform/directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/osError.h"
#include "platform/scratch.h"

using Directories = ScratchDir;

// Each test calls one directory function inside the fixture's scratch directory and compares its
// OS_ code and result with what the system itself reports. The two functions that fill a text
// buffer are also given a size of 4 within an 8-byte array of 'G', which shows both the refusal
// and any write past the stated size.
TEST_F(Directories, CurrentDirectoryFitsOrIsRefused) {
    char here[4096];
    ASSERT_NE(nullptr, getcwd(here, sizeof here));
    ASSERT_EQ(0, mkdir(path("Mixed Case").c_str(), 0755));
    ASSERT_EQ(0, chdir(path("Mixed Case").c_str()));
    char buf[4096];
    int rc = osCurrentDirectory(buf, sizeof buf);
    char small[8];
    memset(small, 'G', sizeof small);
    int smallRc = osCurrentDirectory(small, 4);
    // The working directory belongs to the whole process, so it is put back before the results are
    // checked.
    ASSERT_EQ(0, chdir(here));

    EXPECT_EQ(OS_OK, rc);
    // The current directory is reported with symbolic links resolved, so the expected path is
    // resolved too.
    char* real = realpath(path("Mixed Case").c_str(), nullptr);
    EXPECT_STREQ(real, buf);  // the case kept
    free(real);
    EXPECT_EQ(OS_NAME_TOO_LONG, smallRc);
    EXPECT_EQ(0, small[0]);
    EXPECT_EQ('G', small[4]);  // nothing beyond the buffer
}

TEST_F(Directories, ProgramPathIsTheRunningFile) {
    char buf[4096];
    ASSERT_EQ(OS_OK, osProgramPath(buf, sizeof buf));
    std::string self = buf;
    EXPECT_EQ('/', self[0]);
    // Ties the test to the file name of the test program; renaming that program means changing
    // this text.
    EXPECT_EQ("/skiflink_tests", self.substr(self.rfind('/')));
    char small[8];
    memset(small, 'G', sizeof small);
    EXPECT_EQ(OS_NAME_TOO_LONG, osProgramPath(small, 4));
    EXPECT_EQ(0, small[0]);
    EXPECT_EQ('G', small[4]);
}

TEST_F(Directories, MakeDirAnswersFiveForAnyExistingName) {
    makeFile("file");
    ASSERT_EQ(0, symlink("nowhere", path("dangling").c_str()));
    EXPECT_EQ(OS_OK, osMakeDir(path("new").c_str()));
    struct stat st;
    EXPECT_EQ(0, stat(path("new").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(OS_ACCESS_DENIED, osMakeDir(path("new").c_str()));
    EXPECT_EQ(OS_ACCESS_DENIED, osMakeDir(path("file").c_str()));
    // The link's target does not exist, so a check that follows links would miss that the name is
    // taken.
    EXPECT_EQ(OS_ACCESS_DENIED, osMakeDir(path("dangling").c_str()));
    EXPECT_EQ(OS_PATH_NOT_FOUND, osMakeDir(path("none/new").c_str()));
}

TEST_F(Directories, FreeSpaceOfASmallFileSystem) {
    // A file system of its own makes the figures exact, as nothing else writes to it.
    if (!mountHere("tmpfs", "size=1m")) GTEST_SKIP() << "no private tmpfs mount here";
    uint64_t before = 0, after = 0;
    ASSERT_EQ(OS_OK, osFreeSpace(dir.c_str(), &before));
    EXPECT_EQ(1024u * 1024u, before);
    makeFile("f", std::string(100000, 'x'));
    ASSERT_EQ(OS_OK, osFreeSpace(dir.c_str(), &after));
    uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 100000 bytes take 25 pages or 102400 bytes, leaving 1048576 - 102400 =
    // 946176.
    EXPECT_EQ(before - (100000 + page - 1) / page * page, after);  // tmpfs counts whole pages
    EXPECT_EQ(OS_FILE_NOT_FOUND, osFreeSpace(path("none").c_str(), &after));
}
