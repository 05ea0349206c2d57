// The built sender sends a tree as Linux holds it to a receiver of the plain transfer, played by
// the test: what fits arrives under its own name or an alias, once, in plain-valid fields.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/hardTree.h"
#include "support/process.h"
#include "support/station.h"
#include "support/testDirs.h"

namespace {

constexpr char RECEIVER[] = "JACK_SKIFRCV";

bool zeroWithin(const std::string& m, size_t offset, size_t width) {
    return m.find('\0', offset) < offset + width;
}

bool decimalField(const std::string& m, size_t offset, long low, long high) {
    std::string text = fieldOf(m, offset, 10);
    if (text.empty() || text.size() > 9 || !zeroWithin(m, offset, 10)) return false;
    if (text.find_first_not_of("0123456789") != std::string::npos) return false;
    long value = std::stol(text);
    return value >= low && value <= high;
}

// A receiver that knows only the plain messages: it checks every header against the limits of
// its fields, answers in the block it received (so that the sender's own record comes back,
// as from any plain receiver), and keeps what arrives by its plain path.
struct PlainReceiver {
    std::map<std::string, std::string> files;  // "\" between names
    std::vector<std::string> problems;
    int probes = 0;  // headers of a file named ".." in the starting directory

    std::string checked(const std::string& m) {
        std::string name = fieldOf(m, 25, 14);
        std::string subdirectory = fieldOf(m, 40, 255);
        if (!zeroWithin(m, 25, 14) || name.empty() || name.size() > 13 ||
            name.find_first_of("\\/:") != std::string::npos)
            problems.push_back("name " + name);
        if (!zeroWithin(m, 40, 255) || subdirectory.front() == '\\' ||
            subdirectory.back() == '\\' || subdirectory.find("\\\\") != std::string::npos ||
            subdirectory.find_first_of("/:") != std::string::npos)
            if (!subdirectory.empty()) problems.push_back("subdirectory " + subdirectory);
        struct Field {
            size_t offset;
            long low, high;
        } numbers[] = {{295, 0, 999999999}, {305, 1, 31}, {315, 1, 12}, {325, 0, 127},
                       {335, 0, 23},        {345, 0, 59}, {355, 0, 29}, {365, 0, 0xFFFF}};
        for (const Field& f : numbers)
            if (!decimalField(m, f.offset, f.low, f.high))
                problems.push_back(name + " field at " + std::to_string(f.offset));
        return subdirectory.empty() ? name : subdirectory + "\\" + name;
    }

    bool reply(uint8_t session, std::string block, const char* code) {
        memcpy(&block[0], "SKIFLINK Ver. 1.00", 19);
        memcpy(&block[20], code, 4);
        return sendMessage(session, block) == 0;
    }

    bool serve(uint8_t session) {
        for (int messages = 0; messages < 100000; ++messages) {
            Message m = receiveMessage(session);
            if (m.rc != 0 || m.bytes.size() != 20000) return false;
            if (fieldOf(m.bytes, 20, 5) == "002") return reply(session, m.bytes, "000");
            std::string path = checked(m.bytes);
            // Like any receiver: a name that leads nowhere, or one it has already, is refused.
            if (path == ".." || files.count(path)) {
                if (path == "..") ++probes;
                if (path != "..") problems.push_back("twice: " + path);
                if (!reply(session, m.bytes, "048")) return false;
                continue;
            }
            if (!reply(session, m.bytes, "003")) return false;
            size_t size = std::stoul(fieldOf(m.bytes, 295, 10));
            std::string data;
            do {
                Message d = receiveMessage(session);
                if (d.rc != 0) return false;
                data += d.bytes;
            } while (data.size() < size);
            files[path] = data;
        }
        return false;
    }
};

// Runs the built sender with args against the plain receiver played here; its exit code.
int sendToPlainReceiver(const TestNet& net, const std::vector<std::string>& args,
                        PlainReceiver* receiver, Child* sender) {
    if (!startStation(net, 2, RECEIVER)) {
        ADD_FAILURE() << "no station for the receiver";
        return -1;
    }
    *sender = startChild(programPath(), args, net.env("JOE", 1));
    uint8_t session = listenFor(RECEIVER, "*", 15000);
    if (session == 0) {
        ADD_FAILURE() << "no call: " << sender->output;
        return -1;
    }
    EXPECT_TRUE(receiver->serve(session));
    int rc = waitChild(sender, 120000);
    for (const std::string& p : receiver->problems) ADD_FAILURE() << p;
    return rc;
}

std::string backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

}  // namespace

TEST(PlainPeerTree, WhatFitsArrivesOnceUnderItsOwnNameOrAnAlias) {
    TestNet net;
    TempDir src;
    std::vector<TreeFile> files = hardTree(true);
    // Deeper than the plain field even with aliases: every name fits, the whole does not.
    std::string tooDeep;
    for (int i = 0; i < 90; ++i) tooDeep += "d" + std::to_string(i % 10) + "/";
    files.push_back({tooDeep + "bottom.txt", "too deep", 1000000000, 0, 0644});
    makeTree(src.path, files);

    PlainReceiver receiver;
    Child sender;
    // What a plain receiver cannot take does not arrive.
    EXPECT_EQ(50, sendToPlainReceiver(net, {src.path, "TO:JACK", "/S", "/L"}, &receiver, &sender))
        << sender.output;

    size_t expected = 0;
    for (const TreeFile& f : files) {
        if (f.sparseSize != 0 || f.path.rfind(tooDeep, 0) == 0) continue;
        ++expected;
        auto arrived = std::find_if(receiver.files.begin(), receiver.files.end(),
                                    [&](const auto& e) { return e.second == f.content; });
        ASSERT_NE(receiver.files.end(), arrived) << f.path;
        bool ownName = arrived->first == backslashed(f.path);
        bool toldAlias =
            sender.output.find("(File copied) as " + arrived->first + "\n") != std::string::npos;
        EXPECT_TRUE(ownName || toldAlias) << f.path << " arrived as " << arrived->first;
    }
    EXPECT_EQ(expected, receiver.files.size());
    EXPECT_NE(std::string::npos,
              sender.output.find("large/sparse above 4 GiB.img          \n** ERROR ** File of "
                                 "1,000,000,000 bytes or more, for a receiver of the plain "
                                 "transfer only; not sent."))
        << sender.output;
    EXPECT_NE(std::string::npos, sender.output.find("bottom.txt          \n** ERROR ** Directory "
                                                    "too long for a receiver of the plain "
                                                    "transfer only; not sent."))
        << sender.output;
    EXPECT_NE(std::string::npos,
              sender.output.find(" " + std::to_string(expected) + " file(s) copied."))
        << sender.output;
}

TEST(PlainPeerTree, ALargeFileFirstIsAskedAboutAndNotSent) {
    TestNet net;
    TempDir src;
    std::vector<TreeFile> files = {{"big.img", "ends", 1000000000, 0, 0644}};
    files[0].sparseSize = 1000000000;
    files.push_back({"small.txt", "small", 1000000000, 0, 0644});
    makeTree(src.path, files);
    ASSERT_TRUE(startStation(net, 2, RECEIVER));
    Child sender =
        startChild(programPath(), {src / "big.img,small.txt", "TO:JACK", "/L"}, net.env("JOE", 1));
    uint8_t session = listenFor(RECEIVER, "*", 15000);
    ASSERT_NE(0, session) << sender.output;
    PlainReceiver receiver;
    EXPECT_TRUE(receiver.serve(session));
    // The large file does not arrive.
    EXPECT_EQ(50, waitChild(&sender, 60000)) << sender.output;
    for (const std::string& p : receiver.problems) ADD_FAILURE() << p;
    EXPECT_EQ(1, receiver.probes);
    ASSERT_EQ(1u, receiver.files.size());
    EXPECT_EQ("small", receiver.files["small.txt"]);
    EXPECT_NE(std::string::npos, sender.output.find("/big.img          \n** ERROR ** File of "
                                                    "1,000,000,000 bytes or more"))
        << sender.output;
    EXPECT_NE(std::string::npos, sender.output.find("/small.txt           (File copied)\n"))
        << sender.output;
}

// A plain receiver takes files only: every link, the empty directory and the FIFO get a line
// that says why they were not sent, the totals count them, and the run does not end 0.
TEST(PlainPeerTree, LinksSpecialFilesAndEmptyDirectoriesAreNamedAndCounted) {
    TestNet net;
    TempDir src;
    writeFile(src / "a.txt", "a file\n");
    makeDirs(src / "sub");
    writeFile(src / "sub/f.txt", "below\n");
    makeDirs(src / "empty");
    ASSERT_EQ(0, symlink("a.txt", (src / "toFile").c_str()));
    ASSERT_EQ(0, symlink("sub", (src / "toDir").c_str()));
    ASSERT_EQ(0, symlink("nowhere", (src / "dangling").c_str()));
    ASSERT_EQ(0, mkfifo((src / "pipe").c_str(), 0644));
    PlainReceiver receiver;
    Child sender;
    EXPECT_EQ(50, sendToPlainReceiver(net, {src.path, "TO:JACK", "/S", "/L"}, &receiver, &sender))
        << sender.output;
    EXPECT_EQ(2u, receiver.files.size());
    EXPECT_EQ("a file\n", receiver.files["a.txt"]);
    EXPECT_EQ("below\n", receiver.files["sub\\f.txt"]);
    struct {
        const char* name;
        const char* why;
    } lines[] = {{"toFile", "a symbolic link, which the receiver cannot make"},
                 {"toDir", "a symbolic link, which the receiver cannot make"},
                 {"dangling", "a symbolic link, which the receiver cannot make"},
                 {"empty", "an empty directory, which the receiver cannot make"},
                 {"pipe", "a FIFO, which no transfer carries"}};
    for (const auto& l : lines)
        EXPECT_NE(std::string::npos, sender.output.find("/" + std::string(l.name) +
                                                        "           (Not sent: " + l.why + ")\n"))
            << l.name << sender.output;
    EXPECT_NE(std::string::npos, sender.output.find("\n        2 file(s) copied. (13 bytes)\n"
                                                    "        5 skipped. (links, special files, "
                                                    "empty directories)\n"))
        << sender.output;
}
