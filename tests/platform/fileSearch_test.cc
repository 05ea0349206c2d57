// Directory search: pattern rules, attribute masks and results on a real directory.
#include "platform/fileSearch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fileInfo.h"
#include "platform/osError.h"
#include "platform/scratch.h"

// Checks a wildcard matcher on pairs of strings, then directory searches on a fixture of files,
// directories, links and a FIFO. A search starts with osFindFirst, which fills a handle and the
// first entry. osFindNext refills the same entry until its result is no longer OS_OK, and
// osFindClose ends the search, here also after a first call that failed. The mask decides which
// attributes an entry may have, and further flags in it choose directories only, links left
// unfollowed, or plain files handed over open. In that last case the descriptor in the entry is
// the caller's to close.
TEST(MatchPattern, OldSystemRules) {
    // In "REPORT.*" the dot and the star may both match nothing, but only together: "report" fits,
    // while "reports" still has an "s" that no part of the pattern takes. In "a*b*c" the stars
    // take "xx" and "yy" of "axxbyyc".
    struct Row {
        const char* pattern;
        const char* name;
        bool match;
    } rows[] = {
        {"*.*", "README", true},  // with or without a dot
        {"*.*", "a.b.c", true},
        {"*.*", ".profile", true},
        {"*", "a.txt", true},
        {"*.txt", "A.TXT", true},  // letters without regard to case
        {"*.TXT", "notes.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"*.c", "main.cc", false},
        {"a?c", "abc", true},  // "?" is exactly one character
        {"a?c", "ac", false},
        {"a?c", "abbc", false},
        {"file?.txt", "file.txt", false},
        {"*b*", "abc", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"REPORT.*", "report", true},  // a trailing ".*" may match nothing
        {"REPORT.*", "report.doc", true},
        {"REPORT.*", "reports", false},
        {"a*.*", "ab", true},
        {"*.", "README", true},  // a trailing "." takes only names without a dot
        {"*.", "a.txt", false},
        {"report.", "REPORT", true},
        {"report.", "report.doc", false},
        {"readme", "README", true},
        {"readme", "readme2", false},
        {"", "a", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.match, matchPattern(r.pattern, r.name)) << r.pattern << " / " << r.name;
}

// The directory that the search tests share. Several tests list its entries in full, so a new
// entry here changes their expected names.
class FileSearch : public ScratchDir {
   protected:
    // The fixture: plain files, a dotfile, a system file, directories (one hidden), and
    // entries that are never reported.
    void SetUp() override {
        // This comes first because it creates the directory that path, makeFile and store work in.
        ScratchDir::SetUp();
        for (const char* f : {"README", "a.txt", "B.TXT", ".hidden", "sys.bin", "marked"})
            makeFile(f);
        // The stored word is archive and system, 0x20 and 0x04. The length 5 takes in the
        // terminating zero.
        store("sys.bin", std::string("0x24", 5));
        store("marked", std::string("0x22", 5));  // hidden by its stored attribute
        ASSERT_EQ(0, mkdir(path("sub").c_str(), 0755));
        ASSERT_EQ(0, mkdir(path(".hdir").c_str(), 0755));
        ASSERT_EQ(0, mkfifo(path("fifo").c_str(), 0644));
        ASSERT_EQ(0, symlink("nowhere", path("dangling").c_str()));
        // The target is relative to the directory of the link, so this one leads to the README
        // beside it and is reported as a plain file when links are followed.
        ASSERT_EQ(0, symlink("README", path("linked").c_str()));
    }

    // Every name a search reports, sorted, and the result that ended it.
    std::vector<std::string> search(const std::string& spec, uint16_t mask, int* end = nullptr) {
        std::vector<std::string> found;
        FindHandle h;
        FindEntry e;
        int rc = osFindFirst(spec.c_str(), mask, &h, &e);
        // The bound stops a search that would never end. After 1000 entries rc is still OS_OK, so
        // a test that checks the end result fails instead of hanging.
        for (int n = 0; rc == OS_OK && n < 1000; ++n) {
            found.push_back(e.name);
            rc = osFindNext(&h, &e);
        }
        osFindClose(&h);
        if (end) *end = rc;
        // A directory lists its entries in no fixed order. Sorting goes by bytes, which puts dots
        // before capitals and capitals before small letters, and the expected lists keep that
        // order.
        std::sort(found.begin(), found.end());
        return found;
    }
    using Names = std::vector<std::string>;
};

// Hidden, system and directory entries appear only when the mask has each of those attributes they
// carry, and plain ones appear under any mask without the directories-only flag. So ".hdir" needs
// both the hidden and the directory bit: ATTR_DIRECTORY alone shows "sub" but not ".hdir".
TEST_F(FileSearch, MaskDecidesWhichEntriesAppear) {
    struct Row {
        uint16_t mask;
        Names names;
    } rows[] = {
        {0, {"B.TXT", "README", "a.txt", "linked"}},
        {ATTR_HIDDEN, {".hidden", "B.TXT", "README", "a.txt", "linked", "marked"}},
        {ATTR_SYSTEM, {"B.TXT", "README", "a.txt", "linked", "sys.bin"}},
        {ATTR_DIRECTORY, {".", "..", "B.TXT", "README", "a.txt", "linked", "sub"}},
        {ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY,
         {".", "..", ".hdir", ".hidden", "B.TXT", "README", "a.txt", "linked", "marked", "sub",
          "sys.bin"}},
        // Only the directories, the files passed over unexamined.
        {ATTR_DIRECTORY | FIND_DIRECTORIES_ONLY, {".", "..", "sub"}},
        {ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY | FIND_DIRECTORIES_ONLY,
         {".", "..", ".hdir", "sub"}},
        // Entries as they stand: the dangling link and the FIFO too.
        {FIND_ENTRIES, {"B.TXT", "README", "a.txt", "dangling", "fifo", "linked"}},
        {ATTR_DIRECTORY | FIND_DIRECTORIES_ONLY | FIND_ENTRIES, {".", "..", "sub"}},
    };
    for (const Row& r : rows) {
        int end = -1;
        EXPECT_EQ(r.names, search(dir + "/*.*", r.mask, &end)) << r.mask;
        // Running out of entries is the normal end of a search, and it has a result of its own
        // that a failure would not give.
        EXPECT_EQ(OS_NO_MORE_FILES, end);
    }
}

TEST_F(FileSearch, EntriesAsTheyStandSayWhatTheyAre) {
    // Made here and not in the fixture, where it would add a name to the lists that other tests
    // expect.
    ASSERT_EQ(0, symlink("sub", path("toSub").c_str()));
    // "linked" stands here twice: as a link when entries are taken as they stand, and as the plain
    // file it leads to when links are followed. "toSub" is found without ATTR_DIRECTORY in the
    // mask, because unfollowed it is only a link.
    struct Row {
        const char* name;
        uint16_t mask;
        uint8_t type;
    } rows[] = {
        {"linked", FIND_ENTRIES, FOUND_LINK},   {"dangling", FIND_ENTRIES, FOUND_LINK},
        {"toSub", FIND_ENTRIES, FOUND_LINK},    {"fifo", FIND_ENTRIES, FOUND_FIFO},
        {"README", FIND_ENTRIES, FOUND_FILE},   {"linked", 0, FOUND_FILE},
        {"sub", ATTR_DIRECTORY | FIND_ENTRIES, FOUND_DIRECTORY},
    };
    for (const Row& r : rows) {
        FindHandle h;
        FindEntry e;
        ASSERT_EQ(OS_OK, osFindFirst(path(r.name).c_str(), r.mask, &h, &e)) << r.name;
        EXPECT_EQ(r.type, e.type) << r.name;
        // A link to a directory is no directory where links are not followed.
        if (strcmp(r.name, "toSub") == 0) {
            EXPECT_EQ(0, e.attributes & ATTR_DIRECTORY);
        }
        osFindClose(&h);
    }
}

TEST_F(FileSearch, PatternsSelectNames) {
    EXPECT_EQ((Names{"B.TXT", "a.txt"}), search(dir + "/*.txt", 0));
    // "sub", "fifo" and "marked" have no dot either, but mask 0 leaves them out.
    EXPECT_EQ((Names{"README", "linked"}), search(dir + "/*.", 0));
    EXPECT_EQ((Names{"B.TXT", "a.txt"}), search(dir + "/?.t?t", 0));
    // With a wildcard the letter case is ignored, so "re?dm*" finds README. The same name spelled
    // out in small letters does not.
    EXPECT_EQ((Names{"README"}), search(dir + "/re?dm*", 0));
    // ".hidden" and ".hdir" fit the pattern too, but the mask lacks the hidden bit. "." and ".."
    // do not count as hidden.
    EXPECT_EQ((Names{".", ".."}), search(dir + "/.*", ATTR_DIRECTORY));
}

TEST_F(FileSearch, EntriesCarryTheirAttributes) {
    FindHandle h;
    FindEntry e;
    ASSERT_EQ(OS_OK, osFindFirst(path("sub").c_str(), ATTR_DIRECTORY, &h, &e));
    EXPECT_EQ(ATTR_DIRECTORY | ATTR_ARCHIVE, e.attributes);
    ASSERT_EQ(OS_OK, osFindFirst(path("sys.bin").c_str(), ATTR_SYSTEM, &h, &e));
    EXPECT_EQ(ATTR_SYSTEM | ATTR_ARCHIVE, e.attributes);
    ASSERT_EQ(OS_OK, osFindFirst(path(".hidden").c_str(), ATTR_HIDDEN, &h, &e));
    EXPECT_EQ(ATTR_HIDDEN | ATTR_ARCHIVE, e.attributes);
    // Read-only needs no bit in the mask: README is still found with mask 0 and carries the
    // attribute.
    ASSERT_EQ(0, chmod(path("README").c_str(), 0444));
    ASSERT_EQ(OS_OK, osFindFirst(path("README").c_str(), 0, &h, &e));
    EXPECT_EQ(ATTR_READONLY | ATTR_ARCHIVE, e.attributes);
    EXPECT_STREQ("README", e.name);
    // A path without wildcards yields one entry at most, so the next call ends the search.
    EXPECT_EQ(OS_NO_MORE_FILES, osFindNext(&h, &e));
    osFindClose(&h);
}

// A path without wildcards that finds nothing, or only an entry the mask excludes, gives
// OS_FILE_NOT_FOUND, where a pattern without a match gives OS_NO_MORE_FILES. A mask of 0xFF has
// the hidden, system and directory bits, so the rows that fail with it do not fail for their
// attributes.
TEST_F(FileSearch, LiteralNamesAreExactAndMasked) {
    struct Row {
        const char* name;
        uint16_t mask;
        int result;
    } rows[] = {
        {"README", 0, OS_OK},
        {"readme", 0, OS_FILE_NOT_FOUND},  // Linux names keep their case
        {"linked", 0, OS_OK},
        {"sub", 0, OS_FILE_NOT_FOUND},
        {"sub", ATTR_DIRECTORY, OS_OK},
        {".hidden", 0, OS_FILE_NOT_FOUND},
        {".hidden", ATTR_HIDDEN, OS_OK},
        {"marked", 0, OS_FILE_NOT_FOUND},
        {"..", ATTR_DIRECTORY, OS_OK},
        {"fifo", 0xFF, OS_FILE_NOT_FOUND},  // the sender would block on it for ever
        {"dangling", 0xFF, OS_FILE_NOT_FOUND},
        {"none", 0xFF, OS_FILE_NOT_FOUND},
    };
    for (const Row& r : rows) {
        FindHandle h;
        FindEntry e;
        EXPECT_EQ(r.result, osFindFirst(path(r.name).c_str(), r.mask, &h, &e)) << r.name;
        // The entry is looked at only after a success, as a failed search need not have filled it.
        if (r.result == OS_OK) {
            EXPECT_STREQ(r.name, e.name);
        }
        osFindClose(&h);
    }
}

TEST_F(FileSearch, NothingFoundAndMissingDirectories) {
    struct Row {
        std::string spec;
        int result;
    } rows[] = {
        {dir + "/*.none", OS_NO_MORE_FILES},
        {dir + "/", OS_NO_MORE_FILES},  // the directory itself, as a root was answered
        {dir + "/missing/*.*", OS_PATH_NOT_FOUND},
        {dir + "/missing/README", OS_PATH_NOT_FOUND},
        {dir + "/missing/", OS_PATH_NOT_FOUND},
        {dir + "/README/*.*", OS_PATH_NOT_FOUND},  // a file where a directory should be
        {dir + "/README/x", OS_PATH_NOT_FOUND},
    };
    // The directory part is judged before the pattern: if it is missing or is a file, the answer
    // is path not found, whatever follows. Only in a directory that exists can a search come back
    // empty.
    for (const Row& r : rows) {
        FindHandle h;
        FindEntry e;
        EXPECT_EQ(r.result, osFindFirst(r.spec.c_str(), 0xFF, &h, &e)) << r.spec;
        osFindClose(&h);
    }
}

TEST_F(FileSearch, RelativeSpecSearchesTheCurrentDirectory) {
    char here[4096];
    ASSERT_NE(nullptr, getcwd(here, sizeof here));
    ASSERT_EQ(0, chdir(dir.c_str()));
    Names found = search("*.txt", 0);
    Names literal = search("README", 0);
    // The working directory belongs to the whole process, so it is set back before the results are
    // compared.
    ASSERT_EQ(0, chdir(here));
    EXPECT_EQ((Names{"B.TXT", "a.txt"}), found);
    EXPECT_EQ((Names{"README"}), literal);
}

TEST_F(FileSearch, UnreadableDirectoryIsAccessDenied) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
    ASSERT_EQ(0, chmod(path("sub").c_str(), 0));
    FindHandle h;
    FindEntry e;
    EXPECT_EQ(OS_ACCESS_DENIED, osFindFirst((path("sub") + "/*.*").c_str(), 0, &h, &e));
    osFindClose(&h);
    // Gives the directory its permissions back, so that TearDown can read and remove it.
    chmod(path("sub").c_str(), 0755);
}

// A search that opens the plain files it finds finds what one that does not, each with the
// attributes, and the status, that its open file gives.
TEST_F(FileSearch, FilesFoundOpenAreTheFilesFoundWithTheirStatus) {
    // Makes the files differ: one is read-only, and B.TXT gets 20 bytes where the others have 1. A
    // status taken from the wrong file would then show.
    ASSERT_EQ(0, chmod(path("a.txt").c_str(), 0444));
    makeFile("B.TXT", "longer than one byte");
    struct Found {
        std::string name;
        uint16_t attributes;
        uint8_t type;
        int fd;
        FileStatus status;
    };
    // Runs one whole search and sorts it by name, so two runs with the same entries can be
    // compared index by index. Each entry is copied, because osFindNext writes the next one over
    // it.
    auto searched = [&](uint16_t mask) {
        std::vector<Found> found;
        FindHandle h;
        FindEntry e;
        int rc = osFindFirst((dir + "/*.*").c_str(), mask, &h, &e);
        for (int n = 0; rc == OS_OK && n < 1000; ++n) {
            found.push_back({e.name, e.attributes, e.type, e.fd, e.status});
            rc = osFindNext(&h, &e);
        }
        osFindClose(&h);
        std::sort(found.begin(), found.end(),
                  [](const Found& a, const Found& b) { return a.name < b.name; });
        return found;
    };
    const uint16_t masks[] = {0,
                              ATTR_HIDDEN,
                              ATTR_SYSTEM,
                              ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY,
                              FIND_ENTRIES,
                              ATTR_HIDDEN | ATTR_SYSTEM | FIND_ENTRIES};
    for (uint16_t mask : masks) {
        std::vector<Found> looked = searched(mask);
        std::vector<Found> opened = searched(mask | FIND_OPENED);
        // Stops here when the counts differ, since the loop below uses one index for both lists.
        ASSERT_EQ(looked.size(), opened.size()) << mask;
        for (size_t i = 0; i < looked.size(); ++i) {
            const Found& o = opened[i];
            EXPECT_EQ(looked[i].name, o.name) << mask;
            EXPECT_EQ(looked[i].attributes, o.attributes) << o.name;
            EXPECT_EQ(looked[i].type, o.type) << o.name;
            EXPECT_EQ(-1, looked[i].fd) << o.name;
            // Only what the directory lists as a plain file: a link is never opened.
            struct stat st;
            // lstat looks at the entry itself. "linked" is reported as a plain file when followed,
            // but it is a link here, so its descriptor must be -1.
            ASSERT_EQ(0, lstat(path(o.name).c_str(), &st));
            EXPECT_EQ(S_ISREG(st.st_mode), o.fd >= 0) << o.name << " " << mask;
            if (o.fd < 0) continue;
            int fd = -1;
            FileStatus want;
            // The reference status comes from opening the same file separately, and each field
            // must agree with what the search delivered.
            ASSERT_EQ(OS_OK, osOpenReadWithStatus(path(o.name).c_str(), o.name.c_str(), &fd, &want));
            close(fd);
            EXPECT_EQ(want.fileSize, o.status.fileSize) << o.name;
            EXPECT_EQ(want.attributes, o.status.attributes) << o.name;
            EXPECT_EQ(want.writeDate, o.status.writeDate) << o.name;
            EXPECT_EQ(want.writeTime, o.status.writeTime) << o.name;
            EXPECT_EQ(want.modifiedSeconds, o.status.modifiedSeconds) << o.name;
            EXPECT_EQ(want.modifiedNanoseconds, o.status.modifiedNanoseconds) << o.name;
            EXPECT_EQ(want.mode, o.status.mode) << o.name;
            char byte = 0;
            // Every file here has at least one byte, so a read of 1 shows a usable descriptor. The
            // search was closed long before, so osFindClose leaves these descriptors open.
            EXPECT_EQ(1, read(o.fd, &byte, 1)) << o.name;  // open for reading, at its start
            close(o.fd);
        }
    }
}

TEST_F(FileSearch, AFileThatCannotBeOpenedIsFoundAsWithoutOpening) {
    if (geteuid() == 0) GTEST_SKIP() << "root opens every file";
    ASSERT_EQ(0, chmod(path("README").c_str(), 0));
    FindHandle h;
    FindEntry e;
    // A failed open neither drops the file nor ends the search: the result is still OS_OK and only
    // the descriptor is missing.
    ASSERT_EQ(OS_OK, osFindFirst((dir + "/READ*").c_str(), FIND_OPENED, &h, &e));
    EXPECT_STREQ("README", e.name);
    EXPECT_EQ(-1, e.fd);  // whoever opens it meets why
    osFindClose(&h);
}
