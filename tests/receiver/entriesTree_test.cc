// Two workstations of the built program carry links as links, make empty directories and give
// directories their stamps and modes; what no transfer carries is named and counted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/testDirs.h"
#include "support/workstations.h"

namespace {

void stampEntry(const std::string& path, time_t seconds, long nanoseconds) {
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path;
}

void makeDirectory(const std::string& path, mode_t mode) {
    ASSERT_EQ(0, mkdir(path.c_str(), 0700)) << path;
    ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
}

void makeLink(const std::string& target, const std::string& path, time_t seconds) {
    ASSERT_EQ(0, symlink(target.c_str(), path.c_str())) << path;
    stampEntry(path, seconds, 123456789);
}

std::string linkText(const std::string& path) {
    char text[4096];
    ssize_t n = readlink(path.c_str(), text, sizeof text);
    return n < 0 ? "(no link)" : std::string(text, size_t(n));
}

// The source tree: a file, links to a file, to a directory and to nothing, a link whose text
// is no UTF-8, a FIFO, an empty directory and nested directories, each with its own stamp and
// mode. Directories get their stamps last, as anything made in them changes them.
void makeEntriesTree(const std::string& root) {
    writeFile(root + "/a.txt", "the file the links lead to\n");
    makeLink("a.txt", root + "/toFile", 1000000001);
    makeLink("sub", root + "/toDir", 1000000002);
    makeLink("no/such/target", root + "/dangling", 1000000003);
    ASSERT_EQ(0, mkfifo((root + "/pipe").c_str(), 0644));
    makeDirectory(root + "/sub", 0751);
    makeDirectory(root + "/sub/deeper", 0700);
    writeFile(root + "/sub/deeper/f.txt", "deep\n");
    makeLink("../a.txt \xff\xfe odd", root + "/sub/odd", 1000000004);
    makeDirectory(root + "/empty", 0750);
    stampEntry(root + "/sub/deeper", 1200000000, 5);
    stampEntry(root + "/sub", 1200000001, 999999999);
    stampEntry(root + "/empty", 1200000002, 42);
}

struct Entry {
    const char* path;
    bool link;
};
const Entry ENTRIES[] = {{"toFile", true},  {"toDir", true}, {"dangling", true},
                         {"sub/odd", true}, {"sub", false},  {"sub/deeper", false},
                         {"empty", false}};

}  // namespace

TEST(EntriesTree, LinksDirectoriesAndStampsArriveAsOnTheSource) {
    Workstations ws;
    TempDir src;
    TempDir dst;
    makeEntriesTree(src.path);
    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/C", "/X"});
    Child sender;
    EXPECT_EQ(0, ws.runSender(&sender, "JOE", {src.path, "TO:JACK", "/S"})) << sender.output;
    EXPECT_EQ(0, waitChild(&receiver, 120000)) << receiver.output;

    for (const Entry& e : ENTRIES) {
        struct stat a, b;
        ASSERT_EQ(0, lstat((src / e.path).c_str(), &a)) << e.path;
        ASSERT_EQ(0, lstat((dst / e.path).c_str(), &b)) << e.path << receiver.output;
        EXPECT_EQ(a.st_mode, b.st_mode) << e.path;
        EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << e.path;
        EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec) << e.path;
        if (e.link) {
            EXPECT_EQ(linkText(src / e.path), linkText(dst / e.path)) << e.path;
        }
    }
    EXPECT_EQ("deep\n", readFile(dst / "sub/deeper/f.txt"));
    EXPECT_FALSE(fileExists(dst / "pipe"));
    EXPECT_NE(std::string::npos,
              sender.output.find("/pipe           (Not sent: a FIFO, which no transfer carries)"))
        << sender.output;
    EXPECT_NE(std::string::npos, sender.output.find("/toDir           (Link made)"))
        << sender.output;
    EXPECT_NE(std::string::npos, receiver.output.find("\nRcv empty           (Directory made)"))
        << receiver.output;
    EXPECT_NE(std::string::npos, sender.output.find("\n        1 skipped. (links, special files"))
        << sender.output;
}

// A link planted in the target where a directory comes is never followed: neither the
// directory's entry nor the files below it go through it.
TEST(EntriesTree, ALinkPlantedWhereADirectoryComesIsNeverFollowed) {
    Workstations ws;
    TempDir src;
    TempDir dst;
    TempDir outside;
    makeDirectory(src / "sub", 0755);
    writeFile(src / "sub/f.txt", "inside\n");
    ASSERT_EQ(0, symlink(outside.path.c_str(), (dst / "sub").c_str()));
    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/C", "/R", "/X"});
    Child sender;
    EXPECT_EQ(50, ws.runSender(&sender, "JOE", {src.path, "TO:JACK", "/S"})) << sender.output;
    EXPECT_EQ(0, waitChild(&receiver, 120000)) << receiver.output;
    EXPECT_EQ(outside.path, linkText(dst / "sub"));
    EXPECT_FALSE(fileExists(outside / "f.txt"));
    struct stat st;
    ASSERT_EQ(0, stat(outside.path.c_str(), &st));
    EXPECT_NE(0755u, st.st_mode & 07777) << "the directory's mode went through the link";
    EXPECT_NE(std::string::npos, receiver.output.find("\nRcv sub           (")) << receiver.output;
}

// A link named like a file the target holds is refused without /R and replaces it with /R; a
// directory the target holds takes the sender's stamp and keeps its own mode.
TEST(EntriesTree, ALinkTakesAFilesNameOnlyWithReplaceAndADirectoryThereKeepsItsMode) {
    struct Row {
        bool replace;
        int exitCode;
        const char* line;
    } rows[] = {{false, 50, "/toFile           (File exists)"},
                {true, 0, "/toFile           (Link replaced)"}};
    for (const Row& row : rows) {
        Workstations ws;
        TempDir src;
        TempDir dst;
        writeFile(src / "a.txt", "a\n");
        makeLink("a.txt", src / "toFile", 1000000001);
        makeDirectory(src / "sub", 0751);
        stampEntry(src / "sub", 1200000001, 7);
        writeFile(dst / "toFile", "old\n");
        makeDirectory(dst / "sub", 0700);
        std::vector<std::string> args = {"FROM:JOE", dst.path, "/C", "/X"};
        if (row.replace) args.push_back("/R");
        Child receiver = ws.startReceiver("JACK", args);
        Child sender;
        EXPECT_EQ(row.exitCode, ws.runSender(&sender, "JOE", {src.path, "TO:JACK", "/S"}))
            << sender.output;
        EXPECT_EQ(0, waitChild(&receiver, 120000)) << receiver.output;
        EXPECT_NE(std::string::npos, sender.output.find(row.line)) << sender.output;
        if (row.replace) {
            EXPECT_EQ("a.txt", linkText(dst / "toFile"));
        } else {
            EXPECT_EQ("old\n", readFile(dst / "toFile"));
        }
        struct stat st;
        ASSERT_EQ(0, lstat((dst / "sub").c_str(), &st));
        EXPECT_EQ(1200000001, st.st_mtim.tv_sec);
        EXPECT_EQ(7, st.st_mtim.tv_nsec);
        EXPECT_EQ(0700u, st.st_mode & 07777);
        EXPECT_NE(std::string::npos, sender.output.find("/sub           (Directory present)"))
            << sender.output;
    }
}

// More entries than a window holds, among files: the data points of both sides stay the same,
// with each entry counted among the open headers and costing no data.
TEST(EntriesTree, EntriesFillWindowsAmongFilesAndEveryOneArrives) {
    Workstations ws;
    TempDir src;
    TempDir dst;
    makeDirectory(src / "d", 0755);
    for (int i = 0; i < 50; ++i) {
        std::string n = std::to_string(i);
        writeFile(src / ("f" + n), "file " + n + "\n");
        makeLink("f" + n, src / ("l" + n), 1000000000 + i);
        makeLink("../f" + n, src / ("d/l" + n), 1100000000 + i);
        if (i % 10 == 0) makeDirectory(src / ("d/e" + n), 0700);
    }
    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/C", "/X"});
    Child sender;
    EXPECT_EQ(0, ws.runSender(&sender, "JOE", {src.path, "TO:JACK", "/S"})) << sender.output;
    EXPECT_EQ(0, waitChild(&receiver, 120000)) << receiver.output;
    for (int i = 0; i < 50; ++i) {
        std::string n = std::to_string(i);
        EXPECT_EQ("file " + n + "\n", readFile(dst / ("f" + n)));
        EXPECT_EQ("f" + n, linkText(dst / ("l" + n)));
        EXPECT_EQ("../f" + n, linkText(dst / ("d/l" + n)));
    }
    struct stat st;
    ASSERT_EQ(0, lstat((dst / "d/e40").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
}
