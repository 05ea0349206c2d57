// Two workstations of the built program with headers sent ahead of the data: lines come in the
// order of the files on both consoles, and a line of the sender's own stands in its place.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/testDirs.h"
#include "support/workstations.h"

namespace {

// The names of the files in the order their lines came, from "Send <dir>/" or "Rcv " lines,
// without their directories.
std::vector<std::string> linesOf(const std::string& output, const std::string& marker) {
    std::vector<std::string> names;
    for (size_t at = output.find(marker); at != std::string::npos;
         at = output.find(marker, at + 1)) {
        size_t start = at + marker.size();
        std::string path = output.substr(start, output.find(' ', start) - start);
        names.push_back(path.substr(path.rfind('/') + 1));
    }
    return names;
}

}  // namespace

TEST(Window, LinesFollowTheFilesAndALineOfTheSendersOwnStandsInItsPlace) {
    Workstations ws;
    TempDir src;
    TempDir dst;
    makeDirs(src / "A");
    makeDirs(src / "B");
    // More files than a window holds, small ones and one that closes the window.
    for (int i = 0; i < 70; ++i) {
        writeFile(src / ("A/F" + std::to_string(i) + ".TXT"), "a" + std::to_string(i));
        writeFile(src / ("B/G" + std::to_string(i) + ".TXT"), std::string(size_t(i) * 997, 'b'));
    }
    writeFile(src / "B/BIG.BIN", std::string(3 << 20, 'x'));
    // Every entry of the list is a starting directory of its own: all arrive at the top. Half of
    // the second directory's files are there already and refused.
    for (int i = 0; i < 70; i += 2) writeFile(dst / ("G" + std::to_string(i) + ".TXT"), "old");
    std::string list = src / "files.lst";
    writeFile(list, src / "A/*.TXT" + "\n" + std::string(300, 'x') + "\n" + src / "B/*.*" + "\n");
    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/X"});
    Child sender;
    EXPECT_EQ(50, ws.runSender(&sender, "JOE", {list, "TO:JACK", "/F"})) << sender.output;
    EXPECT_EQ(0, waitChild(&receiver, 60000)) << receiver.output;

    // The sender's error line stands between the files before it and those after it.
    size_t error = sender.output.find("\n** ERROR ** List entry longer than 257 characters");
    ASSERT_NE(std::string::npos, error) << sender.output;
    EXPECT_GT(error, sender.output.rfind("/A/F")) << sender.output;
    EXPECT_LT(error, sender.output.find("/B/")) << sender.output;
    std::vector<std::string> sent = linesOf(sender.output, "\nSend " + src.path + "/");
    std::vector<std::string> received = linesOf(receiver.output, "\nRcv ");
    ASSERT_EQ(141u, sent.size()) << sender.output;
    EXPECT_EQ(sent, received);
    for (int i = 0; i < 70; ++i) {
        EXPECT_EQ("a" + std::to_string(i), readFile(dst / ("F" + std::to_string(i) + ".TXT")));
        std::string g = i % 2 == 0 ? "old" : std::string(size_t(i) * 997, 'b');
        EXPECT_EQ(g, readFile(dst / ("G" + std::to_string(i) + ".TXT"))) << i;
    }
    EXPECT_EQ(std::string(3 << 20, 'x'), readFile(dst / "BIG.BIN"));
    EXPECT_NE(std::string::npos, sender.output.find("\n      106 file(s) copied."))
        << sender.output;
    EXPECT_NE(std::string::npos, receiver.output.find("\n      106 file(s) copied."))
        << receiver.output;
}

TEST(Window, RefusedAndAcceptedFilesOfOneWindowAndALargeOneAllArrive) {
    Workstations ws;
    TempDir src;
    TempDir dst;
    for (int i = 0; i < 50; ++i)
        writeFile(src / ("F" + std::to_string(i) + ".TXT"), std::string(size_t(i) * 1500, 'f'));
    writeFile(src / "LARGE.BIN", std::string(5 << 20, 'l'));
    // Every other file is there already: refused without /R, and costs no data.
    for (int i = 0; i < 50; i += 2) writeFile(dst / ("F" + std::to_string(i) + ".TXT"), "old");
    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/X"});
    Child sender;
    EXPECT_EQ(50, ws.runSender(&sender, "JOE", {src.path, "TO:JACK"})) << sender.output;
    EXPECT_EQ(0, waitChild(&receiver, 60000)) << receiver.output;
    for (int i = 0; i < 50; ++i) {
        std::string name = "F" + std::to_string(i) + ".TXT";
        std::string expected = i % 2 == 0 ? "old" : std::string(size_t(i) * 1500, 'f');
        EXPECT_EQ(expected, readFile(dst / name)) << name;
    }
    EXPECT_EQ(std::string(5 << 20, 'l'), readFile(dst / "LARGE.BIN"));
    EXPECT_EQ(linesOf(sender.output, "\nSend " + src.path + "/"),
              linesOf(receiver.output, "\nRcv "));
    EXPECT_NE(std::string::npos, sender.output.find("\n       26 file(s) copied."))
        << sender.output;
}
