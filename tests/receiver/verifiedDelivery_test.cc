// Two workstations of the built program, with a relay of the test between them that can count,
// change or hold back file data: damaged data is never kept, a file the target holds already
// is not sent again, and a large file whose transfer broke goes on where it stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/relay.h"
#include "support/testDirs.h"
#include "support/workstations.h"

namespace {

bool has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
}

constexpr long long MIB = 1 << 20;

// A sparse file of size bytes, with a mark of its own at every step bytes.
void writeSparse(const std::string& path, long long size, long long step) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    for (long long at = 0; at < size; at += step) {
        std::string mark = "mark " + std::to_string(at);
        ASSERT_EQ(ssize_t(mark.size()), pwrite(fd, mark.data(), mark.size(), at));
    }
    ASSERT_EQ(0, ftruncate(fd, size));  // the last mark may have run past it
    close(fd);
}

struct Identity {
    ino_t inode;
    timespec modified;
};

Identity identityOf(const std::string& path) {
    struct stat st = {};
    stat(path.c_str(), &st);
    return {st.st_ino, st.st_mtim};
}

struct DeliveryTest : ::testing::Test {
    Workstations ws;
    TempDir src;
    TempDir dst;
    // Between the sender and the receiver's session port, on the receiver's own address: the
    // sender calls the address that the name service gives for the receiver, on its own port.
    Relay relay{ws.net.address(2), ws.net.sessionPort};

    Child startSender(const std::vector<std::string>& args) {
        std::vector<std::string> all = args;
        all.push_back("/L");
        std::vector<std::string> env = ws.net.env("JOE", 1);
        env.push_back("NETBIOS_SESSION_PORT=" + std::to_string(relay.port));
        return startChild(programPath(), all, env);
    }
    // Sends args to a receiver with receiverArgs; both run to their end.
    void transfer(const std::vector<std::string>& args,
                  const std::vector<std::string>& receiverArgs, Child* sender, Child* receiver) {
        *receiver = ws.startReceiver("JACK", receiverArgs);
        *sender = startSender(args);
        EXPECT_EQ(0, waitChild(sender, 120000)) << sender->output;
        EXPECT_EQ(0, waitChild(receiver, 120000)) << receiver->output;
    }
};

}  // namespace

TEST_F(DeliveryTest, DataDamagedOnTheWayIsNotKeptAndTheNextFileArrives) {
    ASSERT_NE(0, relay.port);
    std::string a(100000, '\0');
    for (size_t i = 0; i < a.size(); ++i) a[i] = char('a' + i % 23);
    struct Row {
        const char* what;
        bool (*hit)(const std::string& payload);
    } rows[] = {
        {"a byte of file data", [](const std::string& m) { return m.size() > 16; }},
        {"a byte of the chunk's digest", [](const std::string& m) { return m.size() == 16; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        writeFile(src / "a.bin", a);
        writeFile(src / "b.txt", "the next file");
        writeFile(dst / "a.bin", "old a");
        bool changed = false;
        relay.alterData = [&](int, std::string* m) {
            if (changed || !row.hit(*m)) return;
            (*m)[m->size() / 2] ^= 0x20;
            changed = true;
        };
        Child sender;
        Child receiver;
        transfer({src / "a.bin,b.txt", "TO:JACK"}, {"FROM:JOE", dst.path, "/R", "/X"}, &sender,
                 &receiver);
        EXPECT_TRUE(changed);
        EXPECT_TRUE(has(receiver.output,
                        "\nRcv a.bin           (File replaced)\n** ERROR ** File "
                        "arrived damaged; not kept.\nRcv b.txt           (File "
                        "copied)\n        1 file(s) copied. (13 bytes)"))
            << receiver.output;
        EXPECT_TRUE(has(sender.output,
                        "/a.bin           (File replaced)\n** ERROR ** File "
                        "damaged on the way to RECEIVER, not kept: " +
                            src / "a.bin" + "\nSend " + src / "b.txt" +
                            "           (File copied)\n        1 file(s) "
                            "copied. (13 bytes)"))
            << sender.output;
        EXPECT_EQ("old a", readFile(dst / "a.bin"));
        EXPECT_EQ("the next file", readFile(dst / "b.txt"));
        unlink((dst / "b.txt").c_str());
    }
}

TEST_F(DeliveryTest, ATreeSentTwiceMovesNoDataAndAChangedTargetIsReplaced) {
    ASSERT_NE(0, relay.port);
    makeDirs(src / "sub/deeper");
    writeFile(src / "top.txt", "top");
    writeFile(src / "empty", "");
    std::string mid(100000, '\0');
    for (size_t i = 0; i < mid.size(); ++i) mid[i] = char(i * 31 + 3);
    writeFile(src / "sub/mid.bin", mid);
    writeSparse(src / "sub/deeper/data.bin", 40 * MIB + 5, MIB);  // three chunks
    std::map<std::string, uint64_t> sizes = {{"top.txt", 3},
                                             {"empty", 0},
                                             {"sub/mid.bin", 100000},
                                             {"sub/deeper/data.bin", 40 * MIB + 5}};
    uint64_t allBytes = 0;
    for (const auto& [name, size] : sizes) allBytes += size;
    const std::vector<std::string> send = {src.path, "TO:JACK", "/S"};
    Child sender;
    Child receiver;
    transfer(send, {"FROM:JOE", dst.path, "/C", "/X"}, &sender, &receiver);
    std::map<std::string, Identity> before;
    for (const auto& [name, size] : sizes) {
        ASSERT_EQ(readFile(src / name), readFile(dst / name)) << name;
        before[name] = identityOf(dst / name);
    }

    // Again with /R: every file is one decision byte on the wire, and every target stays.
    relay.dataBytes = 0;
    transfer(send, {"FROM:JOE", dst.path, "/C", "/R", "/X"}, &sender, &receiver);
    EXPECT_EQ(sizes.size(), relay.dataBytes.load());
    std::string totals = "\n        0 file(s) copied. (0 bytes)\n        4 file(s) unchanged. (" +
                         std::to_string(allBytes) + " bytes)";
    EXPECT_TRUE(has(sender.output, totals)) << sender.output;
    EXPECT_TRUE(has(receiver.output, totals)) << receiver.output;
    for (const auto& [name, size] : sizes) {
        EXPECT_TRUE(has(sender.output, "\nSend " + src / name + "           (File unchanged)"))
            << name << sender.output;
        EXPECT_TRUE(has(receiver.output, "\nRcv " + name + "           (File unchanged)"))
            << name << receiver.output;
        Identity now = identityOf(dst / name);
        EXPECT_EQ(before[name].inode, now.inode) << name;
        EXPECT_EQ(before[name].modified.tv_sec, now.modified.tv_sec) << name;
        EXPECT_EQ(before[name].modified.tv_nsec, now.modified.tv_nsec) << name;
    }

    // A target changed in place, its size and stamp put back: only its digest tells, and it is
    // sent again.
    std::string changed = mid;
    changed[50000] ^= 1;
    writeFile(dst / "sub/mid.bin", changed);
    timespec stamps[2] = {{0, UTIME_OMIT}, before["sub/mid.bin"].modified};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (dst / "sub/mid.bin").c_str(), stamps, 0));
    relay.dataBytes = 0;
    transfer(send, {"FROM:JOE", dst.path, "/C", "/R", "/X"}, &sender, &receiver);
    EXPECT_EQ(mid, readFile(dst / "sub/mid.bin"));
    EXPECT_TRUE(has(receiver.output, "\nRcv sub/mid.bin           (File replaced)"))
        << receiver.output;
    // Four decisions, the file, and the digest of its one chunk.
    EXPECT_EQ(sizes.size() + 100000 + 16, relay.dataBytes.load());
    totals = "\n        1 file(s) copied. (100000 bytes)\n        3 file(s) unchanged. (" +
             std::to_string(allBytes - 100000) + " bytes)";
    EXPECT_TRUE(has(sender.output, totals)) << sender.output;
    EXPECT_TRUE(has(receiver.output, totals)) << receiver.output;
}
