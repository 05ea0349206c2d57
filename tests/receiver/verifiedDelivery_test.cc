// Two workstations of the built program, with a relay of the test between them that can count,
// change or hold back file data: damaged data is never kept, a file the target holds already
// is not sent again, and a large file whose transfer broke goes on where it stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "protocol/digest.h"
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

bool sameContent(const std::string& a, const std::string& b) {
    std::ifstream x(a, std::ios::binary);
    std::ifstream y(b, std::ios::binary);
    std::vector<char> p(MIB), q(MIB);
    while (x && y) {
        x.read(p.data(), MIB);
        y.read(q.data(), MIB);
        if (x.gcount() != y.gcount() || memcmp(p.data(), q.data(), size_t(x.gcount())) != 0)
            return false;
    }
    return x.eof() && y.eof();
}

// The partial files in directory: hidden names of their own form.
std::vector<std::string> partialFilesIn(const std::string& directory) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(directory)) {
        std::string name = e.path().filename().string();
        if (name.rfind(".skiflink-partial-", 0) == 0) found.push_back(e.path().string());
    }
    return found;
}

// What process pid has read so far (read and pread, of files and sockets alike).
long long bytesRead(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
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
    // Sends args to a receiver with receiverArgs; both run to their end, the sender with
    // senderEnds (50 when a file did not arrive).
    void transfer(const std::vector<std::string>& args,
                  const std::vector<std::string>& receiverArgs, Child* sender, Child* receiver,
                  int senderEnds = 0) {
        *receiver = ws.startReceiver("JACK", receiverArgs);
        *sender = startSender(args);
        EXPECT_EQ(senderEnds, waitChild(sender, 120000)) << sender->output;
        EXPECT_EQ(0, waitChild(receiver, 120000)) << receiver->output;
    }
};

}  // namespace

TEST_F(DeliveryTest, DataDamagedOnTheWayIsNotKeptAndTheNextFileArrives) {
    ASSERT_NE(0, relay.port);
    // Pieces enough that the receiver writes them behind while the next ones come.
    constexpr size_t SIZE = 400000;
    std::string a(SIZE, '\0');
    for (size_t i = 0; i < a.size(); ++i) a[i] = char('a' + i % 23);
    // Which byte of the file's messages to change, given the bytes of them that went before:
    // its one chunk ends with the message that brings its digest behind the data.
    struct Row {
        const char* what;
        size_t (*at)(size_t before, const std::string& payload);  // npos: none of this one
    } rows[] = {
        {"a byte of file data",
         [](size_t, const std::string& m) {
             return m.size() > 16 ? m.size() / 2 : std::string::npos;
         }},
        {"a byte of the chunk's digest",
         [](size_t before, const std::string& m) {
             return before + m.size() == SIZE + 16 ? m.size() - 8 : std::string::npos;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        writeFile(src / "a.bin", a);
        writeFile(src / "b.txt", "the next file");
        writeFile(dst / "a.bin", "old a");
        bool changed = false;
        size_t before = 0;
        relay.alterData = [&](int, std::string* m) {
            size_t at = changed ? std::string::npos : row.at(before, *m);
            before += m->size();
            if (at == std::string::npos) return;
            (*m)[at] ^= 0x20;
            changed = true;
        };
        Child sender;
        Child receiver;
        transfer({src / "a.bin,b.txt", "TO:JACK"}, {"FROM:JOE", dst.path, "/R", "/X"}, &sender,
                 &receiver, 50);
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
                            "copied. (13 bytes)\n** ERROR ** 1 of 2 file(s) did not arrive."))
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

    // Again with /R: every large file is one claim on the wire, its digest, and every target
    // stays. A small file's data goes behind its header before any claim could (the first
    // file, whose reply agrees to that, has its claim), and is compared where it arrives.
    relay.dataBytes = 0;
    transfer(send, {"FROM:JOE", dst.path, "/C", "/R", "/X"}, &sender, &receiver);
    const uint64_t largeClaims = 2 * 17;
    // One small file is first: a claim; the other its data and digest.
    const uint64_t smallAtMost = 17 + (3 + 16);
    EXPECT_LE(largeClaims + 17 + 16, relay.dataBytes.load());
    EXPECT_GE(largeClaims + smallAtMost, relay.dataBytes.load());
    // The receiver compared: nothing it said holds the digest of a file it holds.
    std::string said = relay.receiverSaid();
    ASSERT_FALSE(said.empty());
    for (const auto& [name, size] : sizes) {
        std::string content = readFile(dst / name);
        Digest d = digestOf(content.data(), content.size());
        EXPECT_EQ(std::string::npos,
                  said.find(std::string(reinterpret_cast<const char*>(d.bytes), DIGEST_SIZE)))
            << name;
    }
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
    // The claims of the large files, the file, and the digest of its one chunk; the small files
    // as before.
    EXPECT_LE(largeClaims + 100000 + 16 + 17 + 16, relay.dataBytes.load());
    EXPECT_GE(largeClaims + 100000 + 16 + smallAtMost, relay.dataBytes.load());
    totals = "\n        1 file(s) copied. (100000 bytes)\n        3 file(s) unchanged. (" +
             std::to_string(allBytes - 100000) + " bytes)";
    EXPECT_TRUE(has(sender.output, totals)) << sender.output;
    EXPECT_TRUE(has(receiver.output, totals)) << receiver.output;
}

TEST_F(DeliveryTest, ALargeFileWhoseTransferBrokeGoesOnWhereItStoppedWhenItsSourceIsTheSame) {
    ASSERT_NE(0, relay.port);
    struct Row {
        const char* what;
        long long size;
        // How the first run breaks: the sender killed once the receiver got breakAfter bytes
        // of data, or the receiver told to stop once it wrote that much.
        enum { KILL_SENDER, STOP_RECEIVER } how;
        long long breakAfter;
        // What happens to the source between the two runs; whether the second run resumes.
        enum { SAME, NEW_STAMP, CHANGED_LAST_CHUNK, CHANGED_FIRST_CHUNK, PARTIAL_ALTERED } change;
        bool resumes;
    } rows[] = {
        {"the sender killed half way", 1024 * MIB, Row::KILL_SENDER, 512 * MIB, Row::SAME, true},
        {"the receiver stopped", 1024 * MIB, Row::STOP_RECEIVER, 200 * MIB, Row::SAME, true},
        {"a source with another stamp", 160 * MIB, Row::KILL_SENDER, 96 * MIB, Row::NEW_STAMP,
         false},
        {"a source changed in the partial file's last chunk, its stamp put back", 160 * MIB,
         Row::KILL_SENDER, 96 * MIB, Row::CHANGED_LAST_CHUNK, false},
        {"a source changed in the partial file's first chunk, its stamp put back", 160 * MIB,
         Row::KILL_SENDER, 96 * MIB, Row::CHANGED_FIRST_CHUNK, false},
        // What a crash, a local writer or a caller that planted the partial file left: its
        // note is true, its bytes are not the file's. They are never completed into it.
        {"the partial file's bytes changed under its note", 160 * MIB, Row::KILL_SENDER,
         96 * MIB, Row::PARTIAL_ALTERED, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string source = src / "big.img";
        std::string target = dst / "big.img";
        writeSparse(source, row.size, MIB);
        const std::vector<std::string> send = {source, "TO:JACK"};

        relay.dataBytes = 0;
        bool killing = row.how == Row::KILL_SENDER;
        relay.holdAfter = killing ? uint64_t(row.breakAfter) : UINT64_MAX;
        Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/X"});
        Child sender = startSender(send);
        if (killing) {
            ASSERT_TRUE(relay.waitUntilHolding(60000)) << sender.output;
            killChild(&sender, SIGKILL);
            EXPECT_EQ(128 + SIGKILL, waitChild(&sender, 10000));
            EXPECT_EQ(33, waitChild(&receiver, 30000)) << receiver.output;
        } else {
            ASSERT_TRUE(waitForOpenFileBytes(receiver.pid, dst.path, row.breakAfter, 60000));
            killChild(&receiver, SIGTERM);
            EXPECT_EQ(1, waitChild(&receiver, 30000)) << receiver.output;
            int rc = waitChild(&sender, 60000);
            EXPECT_TRUE(rc == 32 || rc == 33) << rc << sender.output;
        }
        EXPECT_TRUE(has(receiver.output, "\n** WARNING ** Incomplete file kept for resuming ("))
            << receiver.output;
        EXPECT_FALSE(fileExists(target));
        std::vector<std::string> partial = partialFilesIn(dst.path);
        ASSERT_EQ(1u, partial.size());
        long long held = std::filesystem::file_size(partial[0]);
        EXPECT_EQ(0, held % (16 * MIB));
        EXPECT_GE(held, 64 * MIB);
        if (killing) {
            EXPECT_LE(held, row.breakAfter);
        }
        struct stat st = {};
        stat(partial[0].c_str(), &st);
        EXPECT_EQ(0600u, st.st_mode & 0777) << "a partial file is its owner's alone";

        Identity stamp = identityOf(source);
        if (row.change == Row::NEW_STAMP) {
            timespec later[2] = {{0, UTIME_OMIT}, {stamp.modified.tv_sec + 1, 0}};
            ASSERT_EQ(0, utimensat(AT_FDCWD, source.c_str(), later, 0));
        } else if (row.change == Row::CHANGED_LAST_CHUNK || row.change == Row::CHANGED_FIRST_CHUNK) {
            int fd = open(source.c_str(), O_WRONLY);
            long long at = row.change == Row::CHANGED_LAST_CHUNK ? held - MIB : 12345;
            ASSERT_EQ(1, pwrite(fd, "X", 1, at));
            close(fd);
            timespec back[2] = {{0, UTIME_OMIT}, stamp.modified};
            ASSERT_EQ(0, utimensat(AT_FDCWD, source.c_str(), back, 0));
        } else if (row.change == Row::PARTIAL_ALTERED) {
            int fd = open(partial[0].c_str(), O_WRONLY);
            ASSERT_EQ(1, pwrite(fd, "X", 1, 12345));
            close(fd);
        }

        relay.holdAfter = UINT64_MAX;
        relay.dataBytes = 0;
        receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/X"});
        sender = startSender(send);
        ASSERT_TRUE(waitForOutput(&sender, " file(s) copied.", 120000)) << sender.output;
        long long read = bytesRead(sender.pid);
        EXPECT_EQ(0, waitChild(&sender, 30000)) << sender.output;
        EXPECT_EQ(0, waitChild(&receiver, 30000)) << receiver.output;
        EXPECT_TRUE(sameContent(source, target));
        EXPECT_TRUE(partialFilesIn(dst.path).empty());
        std::string resumed = "(File copied), resumed after " + std::to_string(held) + " bytes";
        EXPECT_EQ(row.resumes, has(sender.output, "/big.img           " + resumed))
            << sender.output;
        EXPECT_EQ(row.resumes, has(receiver.output, "\nRcv big.img           " + resumed))
            << receiver.output;
        std::string totals = "\n        1 file(s) copied. (" + std::to_string(row.size) + " bytes)";
        EXPECT_TRUE(has(sender.output, totals)) << sender.output;
        EXPECT_TRUE(has(receiver.output, totals)) << receiver.output;
        // Resumed: the part held read for its digest, and the rest sent; else all of it sent.
        long long sent = (long long)relay.dataBytes.load();
        if (row.resumes) {
            long long rest = row.size - held;
            EXPECT_LE(sent, rest + 4096) << "the rest, its digests and the claim";
            EXPECT_GE(read, row.size);
            EXPECT_LE(read, row.size + MIB);
        } else {
            EXPECT_GE(sent, row.size);
        }
        if (killing && row.resumes) {
            EXPECT_LE(sent, row.size * 6 / 10);
        }
        unlink(target.c_str());
    }
}

namespace {

// The names of the files in the lines that begin with lead ("\nSend ", "\nRcv "), in order.
std::vector<std::string> namesIn(const std::string& out, const std::string& lead) {
    std::vector<std::string> names;
    for (size_t at = out.find(lead); at != std::string::npos; at = out.find(lead, at + 1)) {
        size_t end = out.find("  ", at);
        std::string path = out.substr(at + lead.size(), end - at - lead.size());
        names.push_back(path.substr(path.find_last_of("/\\") + 1));
    }
    return names;
}

}  // namespace

// Over a link whose answers come late, the headers and small files behind a large file go on
// while its verdict travels: every file arrives whole, and both sides show the same lines in the
// same order, and the same totals, as over a fast one.
TEST_F(DeliveryTest, FilesBehindALargeOneGoOnWhileItsVerdictIsOnItsWay) {
    ASSERT_NE(0, relay.port);
    relay.answerDelayMs = 30;
    makeDirs(src / "SUB");
    const std::map<std::string, std::string> files = {
        {"A.TXT", "a"},
        {"BIG.BIN", std::string(300000, 'g')},
        {"C.TXT", std::string(20000, 'c')},
        {"SUB/B.TXT", "b"},
        {"SUB/BIG2.BIN", std::string(200000, 'h')},
        {"SUB/D.TXT", ""},
    };
    size_t bytes = 0;
    for (const auto& [name, content] : files) {
        writeFile(src / name, content);
        bytes += content.size();
    }
    Child sender, receiver;
    transfer({src.path, "TO:JACK", "/S"}, {"FROM:JOE", dst.path, "/C", "/X"}, &sender, &receiver);
    for (const auto& [name, content] : files) EXPECT_EQ(content, readFile(dst / name)) << name;
    std::vector<std::string> sent = namesIn(sender.output, "\nSend ");
    EXPECT_EQ(7u, sent.size()) << sender.output;
    EXPECT_EQ(sent, namesIn(receiver.output, "\nRcv ")) << sender.output << receiver.output;
    std::string totals = "\n        6 file(s) copied. (" + std::to_string(bytes) + " bytes)";
    EXPECT_TRUE(has(sender.output, totals)) << sender.output;
    EXPECT_TRUE(has(receiver.output, totals)) << receiver.output;
}
