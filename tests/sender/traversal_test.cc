/*
 * Runs traverseTree over small real directory trees and checks which files it hands over, in what
 * order, and how it ends. Most tests go through walk, which clears the shared list found, lets the
 * callbacks fill it and returns a copy, after checking that the result code agrees with the fatal
 * callback. Two tests set up their own Walk, one to see links, directories and pipes, the other to
 * follow the open descriptors a walk passes on. Directory order depends on the file system, so the
 * tests sort the results, compare positions or read the real order first.
 */
#include "sender/traversal.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/testDirs.h"

namespace {

// The callbacks append here and ignore their context, because that pointer carries the fatal code.
// It must be cleared before each traversal.
std::vector<std::string> found;

int recordFile(void*, const char* path, FindEntry*) {
    found.push_back(path);
    return 0;
}

// The word in front of the path keeps these entries distinct from files, which recordFile stores
// in the same list as bare paths.
int recordEntry(void*, const char* path, uint8_t type) {
    const char* kind = type == FOUND_DIRECTORY ? "dir " : type == FOUND_LINK ? "link " : "other ";
    found.push_back(kind + std::string(path));
    return 0;
}

// The code the fatal callback was called with, -1 while it was not.
void recordFatal(void* code, uint16_t value) {
    *static_cast<int*>(code) = value;
}

// Ends in WALK_FATAL exactly when the fatal callback has stored a code, else in WALK_DONE. The
// code goes to fatal if given, and is -1 when the callback was not called.
std::vector<std::string> walk(const std::string& prefix, const char* patterns, int subdirs = 0,
                              int system = 0, int hidden = 0, int* fatal = nullptr) {
    found.clear();
    int code = -1;
    // No entry callback is named here, so links, directories and pipes do not show up in the list.
    Walk w = {recordFile, recordFatal, &code, subdirs, system, hidden};
    int result = traverseTree(prefix.c_str(), patterns, w);
    EXPECT_EQ(code >= 0 ? WALK_FATAL : WALK_DONE, result);
    if (fatal) *fatal = code;
    return found;
}

// Subdirectory names of dir in the order the directory gives them.
std::vector<std::string> directoryOrder(const std::string& dir) {
    // Read at run time because readdir promises no order. Links have another d_type and are left
    // out; dot directories are kept.
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d))
        if (e->d_type == DT_DIR && strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    return names;
}

}  // namespace

// The first pattern list has empty pieces at the start, in the middle and at the end.
TEST(Traversal, PiecesAreSearchedInTurnAndEmptyOnesSkipped) {
    TempDir dir;
    writeFile(dir / "A.C", "");
    writeFile(dir / "B.H", "");
    writeFile(dir / "AB.C", "");
    writeFile(dir / "D.TXT", "");
    std::string prefix = dir.path + "/";
    auto files = walk(prefix, ",*.C,,*.H,");
    std::sort(files.begin(), files.begin() + 2);  // order within a piece is the directory's
    ASSERT_EQ(3u, files.size());
    EXPECT_EQ(prefix + "A.C", files[0]);
    EXPECT_EQ(prefix + "AB.C", files[1]);
    EXPECT_EQ(prefix + "B.H", files[2]);

    // A file that two pieces match is handed over twice.
    files = walk(prefix, "*.C,A*.*");
    EXPECT_EQ(2, std::count(files.begin(), files.end(), prefix + "AB.C"));
    // Finding nothing is a normal end: walk also checks that no fatal code was given.
    EXPECT_TRUE(walk(prefix, ",,").empty());
    EXPECT_TRUE(walk(prefix, "*.NONE").empty());
}

TEST(Traversal, SubdirectoriesAreVisitedLastFoundFirstAndDepthFirst) {
    TempDir dir;
    for (const char* d : {"A", "B", "C", "A/X", ".dot", "EMPTY"}) makeDirs(dir / d);
    writeFile(dir / "TOP.TXT", "");
    writeFile(dir / "A/IN_A.TXT", "");
    writeFile(dir / "A/X/IN_X.TXT", "");
    writeFile(dir / "B/IN_B.TXT", "");
    writeFile(dir / "C/IN_C.TXT", "");
    writeFile(dir / ".dot/IN_.dot.TXT", "");
    std::string prefix = dir.path + "/";

    std::vector<std::string> expected = {prefix + "TOP.TXT"};
    std::vector<std::string> order = directoryOrder(dir.path);
    // Runs backwards because the directory found last is visited first. A/X follows directly on
    // A's own files, before the next sibling, which is the depth-first part.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (*it == "EMPTY") continue;
        expected.push_back(prefix + *it + "/IN_" + *it + ".TXT");
        if (*it == "A") expected.push_back(prefix + "A/X/IN_X.TXT");
    }
    // The hidden flag is set so that .dot is entered too; expected includes its file.
    EXPECT_EQ(expected, walk(prefix, "*.*", 1, 0, 1));
    // Without subdirectories only the top level.
    EXPECT_EQ(std::vector<std::string>{prefix + "TOP.TXT"}, walk(prefix, "*.*"));
}

TEST(Traversal, HiddenAndSystemEntriesOnlyWithTheirFlags) {
    TempDir dir;
    makeDirs(dir / "SYSDIR");
    writeFile(dir / "SYSDIR/F.TXT", "");
    writeFile(dir / ".hidden", "");
    writeFile(dir / "SYSTEM.SYS", "");
    writeFile(dir / "PLAIN", "");
    // The attribute is stored as text with its terminating zero, hence sizeof here and 5 below.
    // Both 0x24 and 0x14 contain the bit 0x04, and both entries need the system flag.
    const char sys[] = "0x24";
    if (setxattr((dir / "SYSTEM.SYS").c_str(), "user.DOSATTRIB", sys, sizeof sys, 0) != 0 ||
        setxattr((dir / "SYSDIR").c_str(), "user.DOSATTRIB", "0x14", 5, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here";
    std::string prefix = dir.path + "/";
    // PLAIN counts in each row. The system flag adds SYSTEM.SYS and SYSDIR/F.TXT, the hidden flag
    // adds .hidden: 1, 1 + 2, 1 + 1 and 1 + 2 + 1.
    struct Row {
        int system, hidden;
        size_t count;
    } rows[] = {{0, 0, 1}, {1, 0, 3}, {0, 1, 2}, {1, 1, 4}};
    for (const Row& r : rows)
        EXPECT_EQ(r.count, walk(prefix, "*.*", 1, r.system, r.hidden).size())
            << r.system << r.hidden;
}

TEST(Traversal, HiddenDirectoriesAreEnteredOnlyWithHiddenFiles) {
    TempDir dir;
    for (const char* d : {".git/.deep", "PLAIN/.inner", "MARKED"}) makeDirs(dir / d);
    for (const char* f :
         {".git/G.TXT", ".git/.deep/D.TXT", "PLAIN/P.TXT", "PLAIN/.inner/I.TXT", "MARKED/M.TXT"})
        writeFile(dir / f, "");
    // Hidden by its stored attribute, not by its name.
    bool marked = setxattr((dir / "MARKED").c_str(), "user.DOSATTRIB", "0x12", 5, 0) == 0;
    std::string prefix = dir.path + "/";
    struct Row {
        int hidden;
        std::vector<std::string> files;
    } rows[] = {
        {0, {"PLAIN/P.TXT"}},
        {1,
         {".git/.deep/D.TXT", ".git/G.TXT", "MARKED/M.TXT", "PLAIN/.inner/I.TXT", "PLAIN/P.TXT"}},
    };
    for (const Row& r : rows) {
        std::vector<std::string> expected;
        for (const std::string& f : r.files) expected.push_back(prefix + f);
        // Where the attribute could not be stored, MARKED is an ordinary directory, and its file
        // turns up without the hidden flag as well.
        if (!marked && !r.hidden) expected.push_back(prefix + "MARKED/M.TXT");
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> files = walk(prefix, "*.*", 1, 0, r.hidden);
        std::sort(files.begin(), files.end());
        EXPECT_EQ(expected, files) << r.hidden;
    }
}

TEST(Traversal, LinksToDirectoriesAreNotDescended) {
    TempDir dir;
    makeDirs(dir / "REAL");
    writeFile(dir / "REAL/F.TXT", "");
    // LOOP points back at the directory that holds it, so following it would find F.TXT again
    // through a longer path.
    ASSERT_EQ(0, symlink(dir.path.c_str(), (dir / "LOOP").c_str()));
    auto files = walk(dir.path + "/", "*.*", 1);
    EXPECT_EQ(std::vector<std::string>{dir.path + "/REAL/F.TXT"}, files);
}

TEST(Traversal, MissingPrefixDirectoryIsFatal) {
    TempDir dir;
    std::string missing = dir.path + "/NONE/";
    // The missing directory must be reported the same way with and without the search of
    // subdirectories.
    for (int subdirs : {0, 1}) {
        int fatal = -1;
        EXPECT_TRUE(walk(missing, "*.*", subdirs, 0, 0, &fatal).empty());
        EXPECT_EQ(3, fatal) << subdirs;
    }
}

TEST(Traversal, EntriesComeInTheirPlaceAndADirectoryBeforeItsFiles) {
    TempDir dir;
    makeDirs(dir / "SUB");
    makeDirs(dir / "NOTC");
    writeFile(dir / "SUB/IN.C", "");
    writeFile(dir / "NOTC/X.C", "");
    // One link leads to a directory and the other to nothing; both must be reported as links.
    ASSERT_EQ(0, symlink("SUB", (dir / "LINK.C").c_str()));
    ASSERT_EQ(0, symlink("nowhere", (dir / "GONE.C").c_str()));
    ASSERT_EQ(0, mkfifo((dir / "PIPE.C").c_str(), 0644));
    std::string p = dir.path + "/";
    // Cleared by hand because this test calls traverseTree without going through walk.
    found.clear();
    int code = -1;
    Walk w = {recordFile, recordFatal, &code, 1, 0, 0, recordEntry};
    ASSERT_EQ(WALK_DONE, traverseTree(p.c_str(), "*.C,SUB", w));
    // Gives the position in found. A missing entry gives the size of the list, which is the value
    // kept in none.
    auto at = [](const std::string& what) {
        return std::find(found.begin(), found.end(), what) - found.begin();
    };
    long none = long(found.size());
    for (const std::string& e :
         {"link " + p + "LINK.C", "link " + p + "GONE.C", "other " + p + "PIPE.C", p + "NOTC/X.C"})
        EXPECT_NE(none, at(e)) << e;
    // A directory whose name a pattern matches goes before its files; another has none.
    EXPECT_LT(at("dir " + p + "SUB"), at(p + "SUB/IN.C"));
    // Needed beside the order check above, which would also pass if the file were missing, since
    // none is larger than any real position.
    EXPECT_NE(none, at(p + "SUB/IN.C"));
    EXPECT_EQ(none, at("dir " + p + "NOTC"));
    // A link to a directory is an entry, never walked into.
    EXPECT_EQ(6u, found.size());
}

// The descriptors this process holds.
size_t openDescriptors() {
    // The descriptor opened for this listing is counted too, but equally in every call, so
    // differences between two counts are right.
    size_t n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// What a walk that opens its files hands over: each file open at its start, taken by the
// callback or closed by the walk, also when the walk ends early.
struct Taking {
    bool take;
    size_t enoughAfter;
    std::vector<std::string> contents;
    std::vector<int> taken;
};

// Reads at most 15 bytes, so the zeroed buffer stays terminated. Setting entry->fd to -1 tells the
// walk that the callback now owns the descriptor; otherwise the walk closes it.
int takeFile(void* context, const char* path, FindEntry* entry) {
    auto* t = static_cast<Taking*>(context);
    char text[16] = {};
    EXPECT_GE(entry->fd, 0) << path;
    if (entry->fd < 0) return 0;
    EXPECT_GT(read(entry->fd, text, sizeof text - 1), 0) << path;
    t->contents.push_back(text);
    if (t->take) {
        t->taken.push_back(entry->fd);
        entry->fd = -1;
    }
    return 0;
}

// Lets a walk stop early. That still counts as WALK_DONE, not as an error.
bool enoughTaken(void* context) {
    auto* t = static_cast<Taking*>(context);
    return t->contents.size() >= t->enoughAfter;
}

TEST(Traversal, FilesFoundOpenAreTakenOrClosed) {
    TempDir dir;
    makeDirs(dir / "SUB");
    for (const char* f : {"A.TXT", "B.TXT", "SUB/C.TXT"}) writeFile(dir / f, f);
    std::string p = dir.path + "/";
    // The limit 99 is out of reach with three files, so those rows run to the end; the others stop
    // after one and two files.
    struct Row {
        bool take;
        size_t enoughAfter;
        size_t files;
    } rows[] = {{false, 99, 3}, {true, 99, 3}, {false, 1, 1}, {true, 2, 2}};
    for (const Row& r : rows) {
        size_t before = openDescriptors();
        Taking t = {r.take, r.enoughAfter, {}, {}};
        int code = -1;
        Walk w = {takeFile, recordFatal, &t, 1, 0, 0};
        w.enough = enoughTaken;
        w.openFiles = true;
        ASSERT_EQ(WALK_DONE, traverseTree(p.c_str(), "*.TXT", w));
        std::sort(t.contents.begin(), t.contents.end());
        EXPECT_EQ(r.files, t.contents.size()) << r.take << r.enoughAfter;
        for (const std::string& c : t.contents)
            EXPECT_TRUE(c == "A.TXT" || c == "B.TXT" || c == "SUB/C.TXT") << c;
        EXPECT_EQ(r.take ? r.files : 0, t.taken.size());
        // The descriptors still open beyond the first count must be just those the callback took.
        EXPECT_EQ(before + t.taken.size(), openDescriptors()) << r.take << r.enoughAfter;
        for (int fd : t.taken) close(fd);
        EXPECT_EQ(-1, code);
    }
}
