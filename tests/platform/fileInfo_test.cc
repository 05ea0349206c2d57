// Files on a real directory: opens, short writes, status, stamps and attribute words.
#include "platform/fileInfo.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <string>

#include "platform/dosTime.h"
#include "platform/osError.h"
#include "platform/scratch.h"

using FileInfo = ScratchDir;

// Reads a file to its end, then tries four paths that cannot be opened as a plain file. An entry
// of the wrong kind gives access denied and a missing last name gives file not found. "f/x" gives
// path not found, because "f" is a file and the path cannot go on through it.
TEST_F(FileInfo, OpenReadTakesOnlyPlainFiles) {
    makeFile("f", "hello");
    ASSERT_EQ(0, mkfifo(path("fifo").c_str(), 0644));
    ASSERT_EQ(0, mkdir(path("sub").c_str(), 0755));
    int fd = -1;
    ASSERT_EQ(OS_OK, osOpenRead(path("f").c_str(), &fd));
    // Close-on-exec keeps the descriptor out of programs that this process starts.
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
    char buf[16];
    uint32_t got = 0;
    EXPECT_EQ(OS_OK, osRead(fd, buf, sizeof buf, &got));
    EXPECT_EQ("hello", std::string(buf, got));
    // The first read took all five bytes. End of file is a success with a count of 0, so a read
    // loop has to stop on the count and not on the result.
    EXPECT_EQ(OS_OK, osRead(fd, buf, sizeof buf, &got));
    EXPECT_EQ(0u, got);
    EXPECT_EQ(OS_OK, osClose(fd));

    // Nobody has the write end open, so a blocking open for reading would hang the test here.
    EXPECT_EQ(OS_ACCESS_DENIED, osOpenRead(path("fifo").c_str(), &fd));  // and does not block
    EXPECT_EQ(OS_ACCESS_DENIED, osOpenRead(path("sub").c_str(), &fd));
    EXPECT_EQ(OS_FILE_NOT_FOUND, osOpenRead(path("none").c_str(), &fd));
    EXPECT_EQ(OS_PATH_NOT_FOUND, osOpenRead(path("f/x").c_str(), &fd));
}

// OS_OK from osWrite does not mean that everything was written: a caller must compare the count
// with the length it asked for.
TEST_F(FileInfo, ShortWriteIsReportedThroughTheCount) {
    int fd = open(path("f").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // A file size limit lets the first ten bytes through and refuses the rest.
    struct rlimit saved, limit;
    getrlimit(RLIMIT_FSIZE, &saved);
    limit = saved;
    // Only the soft limit is lowered, so even an unprivileged process may raise it again
    // afterwards.
    limit.rlim_cur = 10;
    // A write that starts at the limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it becomes an ordinary error from write.
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
    // Both counts start at 99, so the expected 10 and 0 can only come from osWrite, which sets the
    // count on failure too.
    uint32_t written = 99, none = 99;
    // From offset 0, 10 of the 20 bytes fit under the limit. The next write starts at offset 10,
    // where not even one byte fits.
    int shortRc = osWrite(fd, "0123456789abcdefghij", 20, &written);
    int noneRc = osWrite(fd, "x", 1, &none);
    // The limit and the signal action hold for the whole process, so both are put back before the
    // checks, whose failure messages may have to be written to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(OS_OK, shortRc);
    EXPECT_EQ(10u, written);
    EXPECT_EQ(OS_DISK_FULL, noneRc);  // nothing written at all is a failure
    EXPECT_EQ(0u, none);
    close(fd);
    EXPECT_EQ("0123456789", contentOf("f"));
}

// No attribute is stored for this file, so the hidden bit comes from the dot that starts its name.
TEST_F(FileInfo, StatusGivesSizeStampAndAttributes) {
    makeFile(".dot", "12345");
    int fd = open(path(".dot").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The size needs more than 32 bits: 5 GiB is 5368709120, which cut to 32 bits would read as 1
    // GiB.
    ASSERT_EQ(0, ftruncate(fd, off_t(5) << 30));  // 5 GiB, sparse
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000001, 0}};
    ASSERT_EQ(0, futimens(fd, times));
    FileStatus st;
    ASSERT_EQ(OS_OK, osQueryFileInfo(fd, path(".dot").c_str(), &st));
    EXPECT_EQ(uint64_t(5) << 30, st.fileSize);
    uint16_t date, time;
    // The expected stamp is made from the same second, so any precision lost in the conversion is
    // lost on both sides.
    stampFromTime(1700000001, &date, &time);
    EXPECT_EQ(date, st.writeDate);
    EXPECT_EQ(time, st.writeTime);
    EXPECT_EQ(ATTR_HIDDEN | ATTR_ARCHIVE, st.attributes);
    close(fd);
}

// A file whose access and write times are both T0, open for writing.
class FileStamps : public ScratchDir {
   protected:
    // This second lies in September 2020, before the dates in 2021 and 2022 that the tests use, so
    // an unwanted change of either time shows.
    static constexpr time_t T0 = 1600000000;
    int fd = -1;
    void SetUp() override {
        ScratchDir::SetUp();
        makeFile("f");
        fd = open(path("f").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        // The times are set after makeFile has written its byte, since that write itself moves the
        // write time.
        struct timespec times[2] = {{T0, 0}, {T0, 0}};
        ASSERT_EQ(0, futimens(fd, times));
    }
    void TearDown() override {
        close(fd);
        ScratchDir::TearDown();
    }
    // Asks the open descriptor afresh at each call, so a check sees the times as they are at that
    // moment.
    struct stat now() const {
        struct stat st;
        fstat(fd, &st);
        return st;
    }
};

TEST_F(FileStamps, SetStampChangesOnlyTheWriteTime) {
    FileStatus st = {};
    st.writeDate = packDate(2021, 6, 15);
    st.writeTime = packTime(10, 20, 31);
    st.accessDate = packDate(2022, 1, 1);  // not carried over
    ASSERT_EQ(OS_OK, osSetFileInfo(fd, &st));
    // The expected second is unpacked from the stamp and not computed from 10:20:31, so the check
    // does not depend on how finely packTime keeps seconds.
    time_t expected;
    ASSERT_TRUE(timeFromStamp(st.writeDate, st.writeTime, &expected));
    EXPECT_EQ(expected, now().st_mtime);
    EXPECT_EQ(0, now().st_mtim.tv_nsec);
    EXPECT_EQ(T0, now().st_atime);

    FileStatus back;
    // Only the bare name is passed, not the path in the scratch directory, so the status has to
    // come through the descriptor.
    ASSERT_EQ(OS_OK, osQueryFileInfo(fd, "f", &back));
    EXPECT_EQ(st.writeDate, back.writeDate);
    EXPECT_EQ(st.writeTime, back.writeTime);
}

TEST_F(FileStamps, ZeroOrImpossibleStampChangesNothing) {
    struct Row {
        uint16_t date, time;
        int result;
    } rows[] = {
        {0, 0, OS_OK},  // the pair 0 leaves the stamp as it is
        {packDate(2021, 2, 31), packTime(10, 0, 0), OS_INVALID_PARAMETER},
        {packDate(2021, 0, 1), packTime(10, 0, 0), OS_INVALID_PARAMETER},
        {packDate(2021, 2, 1), packTime(24, 0, 0), OS_INVALID_PARAMETER},
    };
    // The rows share one file and nothing resets it between them, so the first row that changed a
    // time would make the later ones fail too.
    for (const Row& r : rows) {
        FileStatus st = {};
        st.writeDate = r.date;
        st.writeTime = r.time;
        EXPECT_EQ(r.result, osSetFileInfo(fd, &st)) << r.date << " " << r.time;
        EXPECT_EQ(T0, now().st_mtime);
        EXPECT_EQ(T0, now().st_atime);
    }
}

// Each row starts from a fresh file with mode 0666 and, when given, a stored value.
TEST_F(FileInfo, SetAttributesAndReadThemBack) {
    struct Row {
        const char* before;  // stored value before, or null
        uint16_t set;
        uint16_t word;  // read back
        unsigned mode;
        // The length given with each text counts its terminating zero: "0x20" with 5 is four
        // characters and a zero byte, and that zero is part of the stored value.
        std::string stored;  // the exact bytes afterwards
    } rows[] = {
        {nullptr, ATTR_ARCHIVE, ATTR_ARCHIVE, 0666, std::string("0x20", 5)},  // Samba shows A
        {nullptr, ATTR_HIDDEN | ATTR_ARCHIVE, ATTR_HIDDEN | ATTR_ARCHIVE, 0666,
         std::string("0x22", 5)},
        {nullptr, ATTR_SYSTEM, ATTR_SYSTEM, 0666, std::string("0x4", 4)},
        {nullptr, 0, 0, 0666, std::string("0x0", 4)},
        {nullptr, ATTR_READONLY | ATTR_ARCHIVE, ATTR_READONLY | ATTR_ARCHIVE, 0444,
         std::string("0x21", 5)},  // for Samba, which reads read-only from here
        {nullptr, ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE, 0x27, 0444,
         std::string("0x27", 5)},
        {"0x22", ATTR_ARCHIVE, ATTR_ARCHIVE, 0666, std::string("0x20", 5)},  // an older value goes
        {"0x22", ATTR_SYSTEM | ATTR_ARCHIVE, ATTR_SYSTEM | ATTR_ARCHIVE, 0666,
         std::string("0x24", 5)},
    };
    int i = 0;
    for (const Row& r : rows) {
        std::string name = "f" + std::to_string(i++);
        makeFile(name);
        // makeFile creates with 0644 less the umask, so the starting mode is set outright.
        // Read-only then turns 0666 into 0444.
        chmod(path(name).c_str(), 0666);  // read-only takes every write bit
        if (r.before) store(name, std::string(r.before, strlen(r.before) + 1));
        int fd = open(path(name).c_str(), O_RDONLY);
        EXPECT_EQ(OS_OK, osSetFileModeFd(fd, r.set)) << name;
        close(fd);
        // No row expects 0xFFFF, so a word that was never filled in fails.
        uint16_t word = 0xFFFF;
        EXPECT_EQ(OS_OK, osQueryFileMode(path(name).c_str(), &word));
        EXPECT_EQ(r.word, word) << name;
        struct stat st;
        stat(path(name).c_str(), &st);
        EXPECT_EQ(r.mode, st.st_mode & 07777) << name;
        EXPECT_EQ(r.stored, storedOf(name)) << name;
    }
}

// Read-only takes 0644 to 0444, and clearing it adds the owner's write bit alone: 0444 with 0200
// is 0644. The stored word is replaced and not merged, so hidden goes as well: "0x3" becomes
// "0x20".
TEST_F(FileInfo, ClearingReadOnlyGivesTheOwnerWriteBack) {
    makeFile("f");
    int fd = open(path("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(OS_OK, osSetFileModeFd(fd, ATTR_READONLY | ATTR_HIDDEN));
    struct stat st;
    fstat(fd, &st);
    EXPECT_EQ(0444u, st.st_mode & 07777);
    EXPECT_EQ(std::string("0x3", 4), storedOf("f"));
    ASSERT_EQ(OS_OK, osSetFileModeFd(fd, ATTR_ARCHIVE));
    fstat(fd, &st);
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ(std::string("0x20", 5), storedOf("f"));
    close(fd);
}

// Hidden follows the last name in the path, with a trailing "/" passed over. "." is not hidden
// although it starts with a dot, so ".hdir/." and ".hdir" give different words for the same
// directory.
TEST_F(FileInfo, DirectoriesAndHiddenNames) {
    ASSERT_EQ(0, mkdir(path(".hdir").c_str(), 0755));
    makeFile(".hdir/.f");
    struct Row {
        std::string path;
        uint16_t word;
    } rows[] = {
        {path(".hdir"), ATTR_HIDDEN | ATTR_DIRECTORY | ATTR_ARCHIVE},
        {path(".hdir") + "/", ATTR_HIDDEN | ATTR_DIRECTORY | ATTR_ARCHIVE},
        {path(".hdir/.f"), ATTR_HIDDEN | ATTR_ARCHIVE},
        {path(".hdir/."), ATTR_DIRECTORY | ATTR_ARCHIVE},
        {dir, ATTR_DIRECTORY | ATTR_ARCHIVE},
    };
    for (const Row& r : rows) {
        uint16_t word = 0;
        EXPECT_EQ(OS_OK, osQueryFileMode(r.path.c_str(), &word)) << r.path;
        EXPECT_EQ(r.word, word) << r.path;
    }
    uint16_t word;
    EXPECT_EQ(OS_FILE_NOT_FOUND, osQueryFileMode(path("none").c_str(), &word));
}

// ramfs keeps no user extended attributes: hidden, system and archive are dropped silently,
// read-only still goes to the permissions.
TEST_F(FileInfo, FileSystemWithoutUserAttributes) {
    // The mount covers the scratch directory, so files must be made after it: one made before
    // would be out of reach beneath it.
    if (!mountHere("ramfs")) GTEST_SKIP() << "no private ramfs mount here";
    makeFile("f");
    // Proves the precondition first: this file system really refuses user attributes. Otherwise
    // the words below would show nothing about the fallback.
    ASSERT_EQ(-1, setxattr(path("f").c_str(), "user.x", "1", 1, 0));
    ASSERT_EQ(ENOTSUP, errno);
    int readOnlyFd = open(path("f").c_str(), O_RDONLY);
    EXPECT_EQ(OS_OK, osSetFileModeFd(readOnlyFd, ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM));
    close(readOnlyFd);
    uint16_t word = 0;
    EXPECT_EQ(OS_OK, osQueryFileMode(path("f").c_str(), &word));
    // Archive was not asked for, yet it is read back, because it is what a file without a stored
    // value shows.
    EXPECT_EQ(ATTR_READONLY | ATTR_ARCHIVE, word);
    int fd = open(path("f").c_str(), O_RDONLY);
    EXPECT_EQ(OS_OK, osSetFileModeFd(fd, ATTR_ARCHIVE));
    FileStatus st;
    EXPECT_EQ(OS_OK, osQueryFileInfo(fd, "f", &st));
    EXPECT_EQ(ATTR_ARCHIVE, st.attributes);
    close(fd);
}
