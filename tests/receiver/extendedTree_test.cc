// Two workstations of the built program copy trees as Linux holds them: long and odd names,
// deep paths, a sparse file above 4 GiB, stamps to the nanosecond and permission bits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/hardTree.h"
#include "support/process.h"
#include "support/testDirs.h"
#include "support/workstations.h"

namespace {

namespace fs = std::filesystem;

std::string totalsOf(size_t files, uint64_t bytes) {
    char line[80];
    snprintf(line, sizeof line, "\n %8zu file(s) copied. (%llu bytes)", files,
             static_cast<unsigned long long>(bytes));
    return line;
}

// Sends root with /S from JOE to a receiver JACK writing into target; both consoles.
void sendTree(Workstations* ws, const std::string& root, const std::string& target, Child* sender,
              Child* receiver) {
    *receiver = ws->startReceiver("JACK", {"FROM:JOE", target, "/C", "/X"});
    EXPECT_EQ(0, ws->runSender(sender, "JOE", {root, "TO:JACK", "/S"})) << sender->output;
    EXPECT_EQ(0, waitChild(receiver, 120000)) << receiver->output;
}

}  // namespace

TEST(ExtendedTree, AHardTreeArrivesWholeWithItsNamesStampsAndModes) {
    Workstations ws;
    TempDir src;
    TempDir dst;
    std::vector<TreeFile> files = hardTree(true);
    makeTree(src.path, files);
    Child sender;
    Child receiver;
    sendTree(&ws, src.path, dst.path, &sender, &receiver);

    uint64_t bytes = 0;
    for (const TreeFile& f : files) {
        EXPECT_EQ("", compareTreeFile(src.path, dst.path, f)) << f.path;
        bytes += f.sparseSize ? f.sparseSize : f.content.size();
    }
    EXPECT_EQ(totalsOf(files.size(), bytes), totalsLine(sender.output)) << sender.output;
    EXPECT_EQ(totalsOf(files.size(), bytes), totalsLine(receiver.output)) << receiver.output;
    // The receiver shows the real names, "\" and all.
    EXPECT_NE(std::string::npos,
              receiver.output.find("\nRcv dir with a rather long name, blanks and \\ too/file  "))
        << receiver.output;
    // Nothing but the files: no temporary file, no alias.
    size_t entries = 0;
    for (const auto& e : fs::recursive_directory_iterator(dst.path))
        if (e.is_regular_file()) ++entries;
    EXPECT_EQ(files.size(), entries);
}

TEST(ExtendedTree, TheProjectsOwnSourcesArriveAsTheyAre) {
    Workstations ws;
    TempDir dst;
    std::string root = std::string(SKIFLINK_SOURCE_DIR) + "/src";
    Child sender;
    Child receiver;
    sendTree(&ws, root, dst.path, &sender, &receiver);
    size_t count = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        ++count;
        std::string relative = fs::relative(e.path(), root).string();
        std::string copy = dst.path + "/" + relative;
        ASSERT_TRUE(fileExists(copy)) << relative;
        EXPECT_EQ(readFile(e.path().string()), readFile(copy)) << relative;
        struct stat a, b;
        stat(e.path().c_str(), &a);
        stat(copy.c_str(), &b);
        EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << relative;
        EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec) << relative;
        EXPECT_EQ(a.st_mode & 07777, b.st_mode & 07777) << relative;
    }
    EXPECT_NE(std::string::npos, receiver.output.find(" " + std::to_string(count) + " file(s)"))
        << receiver.output;
    EXPECT_EQ(std::string::npos, sender.output.find("not sent")) << sender.output;
}

TEST(ExtendedTree, ALargeFileFirstGoesOnceTheReceiverHasSaidWhatItIs) {
    Workstations ws;
    TempDir src;
    TempDir dst;
    std::vector<TreeFile> files = {{"first.img", "ends", 1000000000, 1, 0600}};
    files[0].sparseSize = 1000000000;
    makeTree(src.path, files);
    Child sender;
    Child receiver;
    sendTree(&ws, src.path, dst.path, &sender, &receiver);
    EXPECT_EQ("", compareTreeFile(src.path, dst.path, files[0]));
    // The question before it shows on neither side.
    EXPECT_EQ(totalsOf(1, 1000000000), totalsLine(receiver.output)) << receiver.output;
    size_t first = receiver.output.find("\nRcv ");
    EXPECT_EQ(first, receiver.output.rfind("\nRcv ")) << receiver.output;
    EXPECT_NE(std::string::npos, receiver.output.find("\nRcv first.img           (File copied)"));
}

// A list file sends each file into the target's top directory, so files of the same name from
// two directories meet there: with /R the one sent last is what the name holds, however the
// receiver's lanes finish them.
TEST(ExtendedTree, FilesOfOneNameInAWindowFinishInTheOrderSent) {
    Workstations ws;
    TempDir src;
    TempDir dst;
    makeDirs(src / "first");
    makeDirs(src / "second");
    std::string list;
    constexpr int PAIRS = 15;
    for (int i = 0; i < PAIRS; ++i) {
        std::string name = "f" + std::to_string(i) + ".txt";
        writeFile(src / ("first/" + name), "first " + std::to_string(i));
        writeFile(src / ("second/" + name), "second " + std::to_string(i) + " and longer");
        list += src / ("first/" + name) + "\n" + src / ("second/" + name) + "\n";
    }
    writeFile(src / "files.lst", list);
    Child sender;
    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/R", "/X"});
    EXPECT_EQ(0, ws.runSender(&sender, "JOE", {src / "files.lst", "TO:JACK", "/F"}))
        << sender.output;
    EXPECT_EQ(0, waitChild(&receiver, 60000)) << receiver.output;
    for (int i = 0; i < PAIRS; ++i) {
        std::string name = "f" + std::to_string(i) + ".txt";
        EXPECT_EQ("second " + std::to_string(i) + " and longer", readFile(dst / name)) << name;
    }
}

// /R confirms a read-only file it wrote itself between two workstations of this program: the
// same file is "(File unchanged)", whatever its mode, and a changed one stays refused.
TEST(ExtendedTree, AReadOnlyTargetIsUnchangedWhenItIsTheFileAndRefusedOtherwise) {
    Workstations ws;
    TempDir src;
    TempDir dst;
    writeFile(src / "same.txt", "the same");
    writeFile(src / "other.txt", "the source");
    chmod((src / "same.txt").c_str(), 0444);
    chmod((src / "other.txt").c_str(), 0444);
    Child sender;
    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/X"});
    EXPECT_EQ(0, ws.runSender(&sender, "JOE", {src.path, "TO:JACK"})) << sender.output;
    EXPECT_EQ(0, waitChild(&receiver, 60000)) << receiver.output;
    // The target of other.txt changed in place, its size and stamp put back.
    struct stat before = {};
    ASSERT_EQ(0, stat((dst / "other.txt").c_str(), &before));
    chmod((dst / "other.txt").c_str(), 0644);
    writeFile(dst / "other.txt", "the target");
    chmod((dst / "other.txt").c_str(), 0444);
    timespec stamps[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (dst / "other.txt").c_str(), stamps, 0));

    receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/R", "/X"});
    EXPECT_EQ(50, ws.runSender(&sender, "JOE", {src.path, "TO:JACK"})) << sender.output;
    EXPECT_EQ(0, waitChild(&receiver, 60000)) << receiver.output;
    for (const std::string* out : {&sender.output, &receiver.output}) {
        EXPECT_NE(std::string::npos, out->find("same.txt           (File unchanged)")) << *out;
        EXPECT_NE(std::string::npos,
                  out->find("other.txt           (Unable to open the file on RECEIVER.)"))
            << *out;
        EXPECT_NE(std::string::npos, out->find("1 file(s) unchanged. (8 bytes)")) << *out;
    }
    EXPECT_EQ("the target", readFile(dst / "other.txt"));
    EXPECT_EQ("the same", readFile(dst / "same.txt"));
}
