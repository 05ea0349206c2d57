// Two workstations of the built program copy files, and every refusal as users see it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

#include <random>
#include <string>

#include "support/faultLog.h"
#include "support/process.h"
#include "support/testDirs.h"
#include "support/workstations.h"

namespace {

// The generator is seeded, so the same n and seed give the same bytes in each run and a failure
// can be repeated. Each byte is the low eight bits of one generator step, so zeros, line ends and
// high bytes occur as well. With n of 0 the result is empty.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(g());
    return s;
}

// The struct starts zeroed, so a path that cannot be read gives 0. The range check on the arrived
// stamp then fails, instead of comparing garbage.
time_t mtimeOf(const std::string& path) {
    struct stat st = {};
    stat(path.c_str(), &st);
    return st.st_mtime;
}

// Sets the access time along with the modification time, both in whole seconds. Call it after the
// content is written, because a later write would move the stamp again.
void setMtime(const std::string& path, time_t t) {
    struct utimbuf u = {t, t};
    utime(path.c_str(), &u);
}

// Plain substring search, despite the talk of lines. Callers put "\n" in front of the text to tie
// it to the start of a line; the end stays open, so more text may follow the match.
bool hasLine(const std::string& out, const std::string& line) {
    return out.find(line) != std::string::npos;
}

// gtest builds a new fixture for each test, so each one starts with its own workstations and
// directories. Files and mounts of one test are not there for the next.
struct TransferTest : ::testing::Test {
    Workstations ws;
    TempDir src;
    TempDir dst;
};

}  // namespace

TEST_F(TransferTest, TreeArrivesByteForByteWithStampsAndAttributes) {
    struct File {
        std::string name;
        std::string content;
    } files[] = {
        {"EMPTY.DAT", ""},
        {"EXACT.BIN", randomBytes(20000, 1)},
        {"OVER.BIN", randomBytes(20001, 2)},
        {"BIG.BIN", randomBytes(5 * 1024 * 1024 + 7, 3)},
        {"RO.TXT", "read only"},
        {".profile", "dotfile"},
        {"SUB/NESTED.TXT", "nested"},
        {"SUB/DEEPER/LEAF.TXT", "leaf"},
        {"OTHER/X.TXT", "x"},
    };
    makeDirs(src / "SUB/DEEPER");
    makeDirs(src / "OTHER");
    time_t stamp = 992600431;  // an odd second: it travels cut to two seconds
    for (const File& f : files) {
        // Content first, then the stamp, since writing sets the modification time to now.
        writeFile(src / f.name, f.content);
        setMtime(src / f.name, stamp);
    }
    // Made read-only last, because without root the content could not be written into a file of
    // mode 0444. A chmod leaves the modification time as it is.
    chmod((src / "RO.TXT").c_str(), 0444);

    // The receiver must be waiting before the sender calls it, so it is started first and its
    // waiting line is asserted. /X lets it end by itself after the transfer with 0; the tests
    // without /X have to press a key to stop it and then expect 1.
    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/C", "/H", "/X"});
    ASSERT_TRUE(hasLine(receiver.output, WAITING_LINE)) << receiver.output;
    Child sender;
    EXPECT_EQ(0, ws.runSender(&sender, "JOE", {src.path, "TO:JACK", "/S", "/H"})) << sender.output;
    EXPECT_EQ(0, waitChild(&receiver, 30000)) << receiver.output;

    for (const File& f : files) {
        std::string content = readFile(dst / f.name);
        // The sizes are compared on their own so that a short file shows two readable numbers. The
        // contents go through EXPECT_TRUE, which keeps a mismatch from printing 5 MB of binary
        // data.
        EXPECT_EQ(f.content.size(), content.size()) << f.name;
        EXPECT_TRUE(f.content == content) << f.name;
        time_t arrived = mtimeOf(dst / f.name);
        // Cut to two seconds, 992600431 becomes 992600430. The two checks accept 992600429 to
        // 992600431, so rounding down passes while a stamp in the future or the time of the copy
        // fails.
        EXPECT_LE(arrived, stamp) << f.name;
        EXPECT_GE(arrived, stamp - 2) << f.name;
    }
    struct stat st = {};
    stat((dst / "RO.TXT").c_str(), &st);
    // Mask 0222 covers the write bits of owner, group and others; none may be left. The read bits
    // are not compared, as they may depend on the umask.
    EXPECT_EQ(0u, st.st_mode & 0222);
    // The terms are the sizes of the table's files, the empty one adding nothing: 5282915 bytes in
    // nine files. A change to the table must be made here too.
    std::string totals = "\n        9 file(s) copied. (" +
                         std::to_string(20000 + 20001 + 5 * 1024 * 1024 + 7 + 9 + 7 + 6 + 4 + 1) +
                         " bytes)";
    EXPECT_EQ(totals, totalsLine(sender.output)) << sender.output;
    EXPECT_EQ(totals, totalsLine(receiver.output)) << receiver.output;
    EXPECT_TRUE(hasLine(receiver.output, "\nFile Transfer Beginning from JOE")) << receiver.output;
    EXPECT_TRUE(hasLine(receiver.output, "\nRcv SUB/DEEPER/LEAF.TXT           (File copied)"))
        << receiver.output;
}

TEST_F(TransferTest, RefusalsOnBothConsoles) {
    writeFile(src / "EXISTS.TXT", "new");
    writeFile(dst / "EXISTS.TXT", "old");
    makeDirs(src / "SUB");
    writeFile(src / "SUB/F.TXT", "f");
    writeFile(src / ".hid", "h");
    writeFile(src / "SYSTEM.SYS", "s");
    writeFile(src / ".both", "b");
    // Length 5 is the four characters and their ending zero. In DOS attribute bits 0x24 is archive
    // and system, and 0x26 adds hidden. A file system that refuses user attributes makes this
    // false, and the checks that depend on them are left out.
    bool xattrs = setxattr((src / "SYSTEM.SYS").c_str(), "user.DOSATTRIB", "0x24", 5, 0) == 0 &&
                  setxattr((src / ".both").c_str(), "user.DOSATTRIB", "0x26", 5, 0) == 0;

    // None of /R, /C, /H and /Y is given to the receiver, so the existing file, the new
    // subdirectory, the hidden files and the system file each meet their own refusal. The sender's
    // /H and /Y make it offer the files; they do not loosen what the receiver accepts.
    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/X"});
    Child sender;
    EXPECT_EQ(50, ws.runSender(&sender, "JOE", {src.path, "TO:JACK", "/S", "/H", "/Y"}));
    EXPECT_EQ(0, waitChild(&receiver, 30000));
    struct Row {
        const char* rcv;
        const char* send;
        const char* text;
    } rows[] = {
        {"EXISTS.TXT", "/EXISTS.TXT", "(File exists)"},
        {"SUB/F.TXT", "/SUB/F.TXT", "(Unable to create subdirectory.)"},
        {".hid", "/.hid", "(Rejected - Hidden File)"},
        {"SYSTEM.SYS", "/SYSTEM.SYS", "(Rejected - System File)"},
        {".both", "/.both", "(Rejected - Hidden File)"},
    };
    for (const Row& r : rows) {
        // Without its attribute SYSTEM.SYS is a plain file and has no such refusal to show. The
        // row of .both stays, because its leading dot is enough to make it hidden.
        if (!xattrs && std::string(r.rcv) == "SYSTEM.SYS") continue;
        EXPECT_TRUE(
            hasLine(receiver.output, std::string("\nRcv ") + r.rcv + "           " + r.text))
            << r.rcv << receiver.output;
        // The sender shows the full source path where the receiver shows the path below the
        // target. The match therefore starts at the slash after the source directory and is not
        // tied to the start of a line.
        EXPECT_TRUE(hasLine(sender.output, std::string(r.send) + "           " + r.text))
            << r.send << sender.output;
    }
    EXPECT_EQ("old", readFile(dst / "EXISTS.TXT"));
    // The refusal must come before anything is made: not even an empty directory may stay behind.
    EXPECT_FALSE(fileExists(dst / "SUB"));
    EXPECT_FALSE(fileExists(dst / ".hid"));
    EXPECT_EQ("\n        0 file(s) copied. (0 bytes)", totalsLine(receiver.output));

    // With /R the file is replaced, /C makes the subdirectory, /Y lets system files in.
    receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/X", "/R", "/C", "/Y"});
    // Still 50, although more files arrive now: the receiver has no /H, so .hid and .both are
    // refused again.
    EXPECT_EQ(50, ws.runSender(&sender, "JOE", {src.path, "TO:JACK", "/S", "/H", "/Y"}));
    EXPECT_EQ(0, waitChild(&receiver, 30000));
    EXPECT_TRUE(hasLine(receiver.output, "\nRcv EXISTS.TXT           (File replaced)"));
    EXPECT_TRUE(hasLine(sender.output, "/EXISTS.TXT           (File replaced)"));
    EXPECT_EQ("new", readFile(dst / "EXISTS.TXT"));
    EXPECT_EQ("f", readFile(dst / "SUB/F.TXT"));
    if (xattrs) {
        EXPECT_EQ("s", readFile(dst / "SYSTEM.SYS"));
        // /Y lifts the bar for the system attribute alone. A file that is both hidden and system
        // still needs /H.
        EXPECT_TRUE(hasLine(receiver.output, "\nRcv .both           (Rejected - Hidden File)"));
    }
}

TEST_F(TransferTest, LineEndsInNamesCannotForgeALine) {
    struct Row {
        std::string path;  // below the sending directory
        std::string send, rcv;
    } rows[] = {
        {"A\nRcv B.TXT", "/A?Rcv B.TXT", "A?Rcv B.TXT"},
        {"C\rRcv D.TXT", "/C?Rcv D.TXT", "C?Rcv D.TXT"},
        {"S\r\nT/E.TXT", "/S??T/E.TXT", "S??T/E.TXT"},
    };
    makeDirs(src / "S\r\nT");
    for (const Row& r : rows) writeFile(src / r.path, r.path);
    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/C", "/X"});
    Child sender;
    EXPECT_EQ(0, ws.runSender(&sender, "JOE", {src.path, "TO:JACK", "/S"})) << sender.output;
    EXPECT_EQ(0, waitChild(&receiver, 30000)) << receiver.output;
    for (const Row& r : rows) {
        EXPECT_EQ(r.path, readFile(dst / r.path));
        EXPECT_TRUE(
            hasLine(sender.output, "\nSend " + src.path + r.send + "           (File copied)"))
            << sender.output;
        EXPECT_TRUE(hasLine(receiver.output, "\nRcv " + r.rcv + "           (File copied)"))
            << receiver.output;
    }
    // The texts searched for are what the raw names would have printed: "A\nRcv B.TXT" would add a
    // line that looks like a received B.TXT, and "S\r\nT/E.TXT" one that begins with T.
    for (const std::string* out : {&sender.output, &receiver.output}) {
        EXPECT_EQ(std::string::npos, out->find('\r')) << *out;
        EXPECT_FALSE(hasLine(*out, "\nRcv B.TXT")) << *out;
        EXPECT_FALSE(hasLine(*out, "\nT")) << *out;
    }
}

TEST_F(TransferTest, AReplacedFileKeepsItsOwnerGroupAndPermissions) {
    if (geteuid() != 0) GTEST_SKIP() << "making files of another owner needs root";
    constexpr uid_t NOBODY = 65534;
    struct Row {
        const char* name;
        mode_t sent;      // the sender's own file
        gid_t group;      // of the replaced file, whose owner is nobody
        mode_t replaced;  // its bits
        // Expected are the replaced file's bits, less the write bits if the sent file has none. So
        // 0600 stays 0600 although 0644 was sent, 0664 stays 0664 although 0600 was sent, and 0640
        // under a sent 0444 becomes 0640 & ~0222 = 0440.
        mode_t arrived;
    } rows[] = {
        {"PRIVATE.TXT", 0644, NOBODY, 0600, 0600},
        {"SHARED.TXT", 0600, 0, 0664, 0664},
        // Read-only from the sender takes every write permission away, as for any file.
        {"RO.TXT", 0444, NOBODY, 0640, 0440},
    };
    for (const Row& r : rows) {
        writeFile(src / r.name, std::string("new ") + r.name);
        chmod((src / r.name).c_str(), r.sent);
        writeFile(dst / r.name, "old");
        ASSERT_EQ(0, chown((dst / r.name).c_str(), NOBODY, r.group));
        ASSERT_EQ(0, chmod((dst / r.name).c_str(), r.replaced));
    }
    // A replaced file is a new file: a hard link to the old one keeps the old content.
    ASSERT_EQ(0, link((dst / "PRIVATE.TXT").c_str(), (dst / "OLD.LNK").c_str()));
    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/R", "/X"});
    Child sender;
    EXPECT_EQ(0, ws.runSender(&sender, "JOE", {src / "*.TXT", "TO:JACK"})) << sender.output;
    EXPECT_EQ(0, waitChild(&receiver, 30000)) << receiver.output;
    for (const Row& r : rows) {
        EXPECT_TRUE(
            hasLine(receiver.output, std::string("\nRcv ") + r.name + "           (File replaced)"))
            << receiver.output;
        EXPECT_EQ(std::string("new ") + r.name, readFile(dst / r.name));
        struct stat st = {};
        ASSERT_EQ(0, stat((dst / r.name).c_str(), &st));
        EXPECT_EQ(NOBODY, st.st_uid) << r.name;
        EXPECT_EQ(r.group, st.st_gid) << r.name;
        // The mask 07777 takes in the set-user, set-group and sticky bits, so an extra one of
        // these fails the test too.
        EXPECT_EQ(r.arrived, st.st_mode & 07777) << r.name << std::oct << " " << st.st_mode;
    }
    // Had the receiver written into the existing file, the new content would show through this
    // link, because both names would still share one inode.
    EXPECT_EQ("old", readFile(dst / "OLD.LNK"));
}

TEST_F(TransferTest, ExistingHiddenAndSystemSubdirectoriesTakeTheirFiles) {
    for (const char* d : {".git/.deep", "SYSDIR"}) {
        // The directories are made on both sides, so the receiver finds each one and has no need
        // of /C.
        makeDirs(src / d);
        makeDirs(dst / d);
    }
    for (const char* f : {".git/G.TXT", ".git/.deep/D.TXT", "SYSDIR/S.TXT"}) writeFile(src / f, f);
    // A system directory where the file system keeps the attribute, else a plain one.
    setxattr((dst / "SYSDIR").c_str(), "user.DOSATTRIB", "0x14", 5, 0);
    // No /C: the directories are there, and the files are plain ones. /H because names
    // beginning with "." are hidden on Linux, in every directory of the path; /Y because a
    // directory with the system attribute takes files only then.
    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/X", "/H", "/Y"});
    Child sender;
    EXPECT_EQ(0, ws.runSender(&sender, "JOE", {src.path, "TO:JACK", "/S", "/H"})) << sender.output;
    EXPECT_EQ(0, waitChild(&receiver, 30000)) << receiver.output;
    for (const char* shown : {".git/G.TXT", ".git/.deep/D.TXT", "SYSDIR/S.TXT"})
        EXPECT_TRUE(
            hasLine(receiver.output, std::string("\nRcv ") + shown + "           (File copied)"))
            << receiver.output;
    for (const char* f : {".git/G.TXT", ".git/.deep/D.TXT", "SYSDIR/S.TXT"})
        EXPECT_EQ(f, readFile(dst / f));
}

TEST_F(TransferTest, NamedSenderOnlyAndAnySenderNamesEachCaller) {
    writeFile(src / "A.TXT", "a");
    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/X"});
    Child sender;
    // A receiver that waits for JOE does not answer BOB, to whom JACK looks absent from the
    // network. His call must not end the wait: JOE's transfer below goes to the same receiver.
    EXPECT_EQ(30, ws.runSender(&sender, "BOB", {src / "A.TXT", "TO:JACK"}, 3));
    EXPECT_TRUE(hasLine(sender.output, "is not on the network. RC=x12")) << sender.output;
    EXPECT_EQ(0, ws.runSender(&sender, "JOE", {src / "A.TXT", "TO:JACK"}));
    EXPECT_EQ(0, waitChild(&receiver, 30000)) << receiver.output;

    TempDir other;
    receiver = ws.startReceiver("JACK", {"FROM:*", other.path, "/R"});
    EXPECT_EQ(0, ws.runSender(&sender, "BOB", {src / "A.TXT", "TO:JACK"}, 3));
    EXPECT_TRUE(waitForOutput(&receiver, "\nFile Transfer Beginning from BOB", 5000));
    // The totals followed at once by the waiting line mean that the receiver is ready for another
    // caller. JOE calling earlier could find it still busy with BOB.
    EXPECT_TRUE(waitForOutput(&receiver, std::string("bytes)") + WAITING_LINE, 10000));
    EXPECT_EQ(0, ws.runSender(&sender, "JOE", {src / "A.TXT", "TO:JACK"}));
    EXPECT_TRUE(waitForOutput(&receiver, "\nFile Transfer Beginning from JOE", 5000));
    ASSERT_TRUE(waitForOutput(&receiver, std::string("bytes)") + WAITING_LINE, 10000));
    pressKey(&receiver);
    EXPECT_EQ(1, waitChild(&receiver, 10000)) << receiver.output;
}

TEST_F(TransferTest, AReceiverThatWaitsOnFindsTheTargetTreeAnewForTheNextTransfer) {
    // The receiver keeps a file's directory open for the next file; a later transfer must not
    // write into one that was removed in between.
    makeDirs(src / "SUB");
    writeFile(src / "SUB/A.TXT", "a");
    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/C"});
    Child sender;
    EXPECT_EQ(0, ws.runSender(&sender, "JOE", {src.path, "TO:JACK", "/S"}));
    // Waiting for this point puts the removal below between two transfers, not inside the first
    // one.
    ASSERT_TRUE(waitForOutput(&receiver, std::string("bytes)") + WAITING_LINE, 10000));
    EXPECT_EQ("a", readFile(dst / "SUB/A.TXT"));

    // The file goes first because rmdir takes only an empty directory. Linux allows the removal
    // even while another process holds the directory open, which is the state this test is about;
    // /C then lets the second transfer make SUB again.
    ASSERT_EQ(0, unlink((dst / "SUB/A.TXT").c_str()));
    ASSERT_EQ(0, rmdir((dst / "SUB").c_str()));
    // The output still holds the first transfer's totals and waiting line. Without the clearing,
    // that old text could satisfy the next wait before the second transfer is done.
    receiver.output.clear();
    EXPECT_EQ(0, ws.runSender(&sender, "JOE", {src.path, "TO:JACK", "/S"}));
    ASSERT_TRUE(waitForOutput(&receiver, std::string("bytes)") + WAITING_LINE, 10000));
    EXPECT_EQ("a", readFile(dst / "SUB/A.TXT")) << receiver.output;
    EXPECT_EQ("\n        1 file(s) copied. (1 bytes)", totalsLine(receiver.output));
    pressKey(&receiver);
    EXPECT_EQ(1, waitChild(&receiver, 10000));
}

TEST_F(TransferTest, KeyEndsTheWait) {
    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path});
    ASSERT_TRUE(hasLine(receiver.output, WAITING_LINE));
    pressKey(&receiver);
    EXPECT_EQ(1, waitChild(&receiver, 10000));
    // No totals stand between the waiting line and "Done.", since nothing was transferred.
    std::string tail = std::string(WAITING_LINE) + "\nDone.\n";
    EXPECT_EQ(tail, receiver.output.substr(receiver.output.size() - tail.size()));
}

TEST_F(TransferTest, FullFileSystemRefusesForSpaceAndFailedWritesKeepTheTransferInStep) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    // The target's own file system is roomy; SMALL below it is a full one, so the free-space
    // test passes and the write fails half way.
    makeDirs(dst / "SMALL");
    ASSERT_EQ(0, mount("tmpfs", (dst / "SMALL").c_str(), "tmpfs", 0, "size=256k"));
    makeDirs(src / "SMALL");
    // 1048576 bytes against the 262144 of the mount, so the write must fail part of the way
    // through.
    writeFile(src / "SMALL/BIG.BIN", randomBytes(1024 * 1024, 4));
    writeFile(src / "SMALL/LATER.TXT", "later");
    writeFile(src / "AFTER.TXT", "after");

    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/X"});
    Child sender;
    EXPECT_EQ(50, ws.runSender(&sender, "JOE", {src.path, "TO:JACK", "/S"}));
    EXPECT_EQ(0, waitChild(&receiver, 30000)) << receiver.output;
    // The file's line carries the answer given before its data was written, hence "File copied"
    // even here. The error has to follow directly, so that a reader can tell which file it belongs
    // to.
    EXPECT_TRUE(hasLine(receiver.output,
                        "\nRcv SMALL/BIG.BIN           (File copied)\n** ERROR ** "
                        "Could not write to the file."))
        << receiver.output;
    EXPECT_EQ("after", readFile(dst / "AFTER.TXT"));
    EXPECT_EQ("later", readFile(dst / "SMALL/LATER.TXT"));
    EXPECT_FALSE(fileExists(dst / "SMALL/BIG.BIN"));
    // Five bytes each for "later" and "after". The file whose write failed counts neither as a
    // file nor in the bytes.
    EXPECT_EQ("\n        2 file(s) copied. (10 bytes)", totalsLine(receiver.output));
    // MNT_DETACH takes the mount out of the tree at once, even if something in it is still open.
    // Since the mount the test has used EXPECT, which goes on after a failure; a failing ASSERT
    // would return and leave the file system mounted.
    umount2((dst / "SMALL").c_str(), MNT_DETACH);

    // A target on a file system with too little room refuses the file for space.
    TempDir tiny;
    // Here the mount is the target directory itself, so the free-space test sees its 65536 bytes
    // and refuses the 100000 byte file before any data is written.
    ASSERT_EQ(0, mount("tmpfs", tiny.path.c_str(), "tmpfs", 0, "size=64k"));
    writeFile(src / "AFTER.TXT", randomBytes(100000, 5));
    receiver = ws.startReceiver("JACK", {"FROM:JOE", tiny.path, "/X"});
    EXPECT_EQ(50, ws.runSender(&sender, "JOE", {src / "AFTER.TXT", "TO:JACK"}));
    EXPECT_EQ(0, waitChild(&receiver, 30000));
    EXPECT_TRUE(hasLine(sender.output, "/AFTER.TXT           (Out of disk space.)"))
        << sender.output;
    umount2(tiny.path.c_str(), MNT_DETACH);

    // A tree whose files fill the target while earlier ones are still to come, in one window
    // between two workstations of this program: what is promised to them counts, and a file
    // that cannot fit is refused for space when it is answered, not found out when it is written.
    TempDir filling;
    ASSERT_EQ(0, mount("tmpfs", filling.path.c_str(), "tmpfs", 0, "size=256k"));
    TempDir tree;
    // Ten files of 40000 bytes make 400000, more than the 262144 of the target, though each one
    // alone would fit. The seeds differ, so data written into the wrong file would be noticed.
    for (int i = 0; i < 10; ++i)
        writeFile(tree / ("F" + std::to_string(i) + ".BIN"), randomBytes(40000, 10 + i));
    receiver = ws.startReceiver("JACK", {"FROM:JOE", filling.path, "/X"});
    EXPECT_EQ(50, ws.runSender(&sender, "JOE", {tree.path, "TO:JACK"}));
    EXPECT_EQ(0, waitChild(&receiver, 30000)) << receiver.output;
    EXPECT_EQ(std::string::npos, receiver.output.find("Could not write")) << receiver.output;
    EXPECT_NE(std::string::npos, receiver.output.find("(Out of disk space.)")) << receiver.output;
    int arrived = 0;
    for (int i = 0; i < 10; ++i) {
        std::string name = "F" + std::to_string(i) + ".BIN";
        // A refused file must leave nothing behind, so any file that is there has to be whole; the
        // comparison below also catches a partial one.
        if (!fileExists(filling / name)) continue;
        EXPECT_EQ(readFile(tree / name), readFile(filling / name)) << name;
        ++arrived;
    }
    // Six files fit at most, since 6 * 40000 is 240000 and a seventh makes 280000. Asking for four
    // leaves room for a careful reserve, yet fails a receiver that refuses nearly everything.
    EXPECT_GE(arrived, 4) << receiver.output;
    umount2(filling.path.c_str(), MNT_DETACH);
    faultSummary(
        "a 256 kB file system filling up in the middle of a 1 MB file, and one too small",
        "write failure reported, no partial file, the next files arrived; refused for space");
}

// A refusal the system caused says where and why, once for its cause, after the file's line.
TEST_F(TransferTest, RefusalsThatTheSystemCausedSayWhereAndWhyOnce) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a read-only file system needs root";
    makeDirs(dst / "RO");
    // Root passes over permission bits, so a directory of mode 0555 would not stop the receiver. A
    // read-only mount refuses root as well.
    ASSERT_EQ(0, mount("tmpfs", (dst / "RO").c_str(), "tmpfs", MS_RDONLY, "size=64k"));
    makeDirs(src / "RO");
    writeFile(src / "RO/A.TXT", "a");
    // A second file with the same cause is needed to show that the reason is not repeated.
    writeFile(src / "RO/B.TXT", "b");
    Child receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/X"});
    Child sender;
    EXPECT_EQ(50, ws.runSender(&sender, "JOE", {src.path, "TO:JACK", "/S"}));
    EXPECT_EQ(0, waitChild(&receiver, 30000)) << receiver.output;
    std::string said = "\n** ERROR ** " + dst / "RO" + ": Read-only file system";
    size_t at = receiver.output.find(said);
    EXPECT_NE(std::string::npos, at) << receiver.output;
    // The search starts one past the first match. If there was none, at + 1 wraps round to 0 and
    // this check passes, leaving the one above to report the failure.
    EXPECT_EQ(std::string::npos, receiver.output.find(said, at + 1)) << "once, not per file";
    EXPECT_NE(std::string::npos,
              receiver.output.find("(Unable to open the file on RECEIVER.)" + said))
        << receiver.output;
    umount2((dst / "RO").c_str(), MNT_DETACH);

    // A subdirectory that cannot be made says where and why too.
    makeDirs(dst / "RO2");
    ASSERT_EQ(0, mount("tmpfs", (dst / "RO2").c_str(), "tmpfs", MS_RDONLY, "size=64k"));
    TempDir deeper;
    // RO2 is there on the target but NEW is not, and /C allows making it. The refusal therefore
    // comes from the file system, and the message names RO2, the directory in which NEW could not
    // be made.
    makeDirs(deeper / "RO2/NEW");
    writeFile(deeper / "RO2/NEW/C.TXT", "c");
    receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/C", "/X"});
    EXPECT_EQ(50, ws.runSender(&sender, "JOE", {deeper.path, "TO:JACK", "/S"}));
    EXPECT_EQ(0, waitChild(&receiver, 30000)) << receiver.output;
    EXPECT_NE(std::string::npos,
              receiver.output.find("(Unable to create subdirectory.)\n** ERROR ** " + dst / "RO2" +
                                   ": Read-only file system"))
        << receiver.output;
    umount2((dst / "RO2").c_str(), MNT_DETACH);

    // A target that is not there: the specified text, then which path and why.
    Child missing = ws.startReceiver("JACK", {"FROM:JOE", dst / "NONE", "/X"});
    // No sender is run here: the receiver has to check its target and end by itself with 2, not
    // wait for a call.
    EXPECT_EQ(2, waitChild(&missing, 30000));
    EXPECT_NE(std::string::npos,
              missing.output.find("\n** ERROR ** The path specified does not exist.\n** ERROR ** " +
                                  dst / "NONE" + ": No such file or directory"))
        << missing.output;
}
