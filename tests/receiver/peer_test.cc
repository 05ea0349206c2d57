// The built receiver against a sender played by the test: crafted headers, hostile names,
// signatures, and a sender that dies half way through a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "netbios/commands.h"
#include "platform/targetFiles.h"
#include "protocol/dataPhase.h"
#include "protocol/extension.h"
#include "io/transfer.h"
#include "sender/plainNames.h"
#include "support/extendedHeaders.h"
#include "support/faultLog.h"
#include "support/process.h"
#include "support/station.h"
#include "support/testDirs.h"
#include "support/workstations.h"

namespace {

// The receiver is started as JACK and told FROM:JOE, while the session itself runs between these
// longer names, so the test has to spell out the suffixes when it registers and calls.
constexpr char SENDER[] = "JOE_SKIFMT";
constexpr char RECEIVER[] = "JACK_SKIFRCV";

// The fixture plays the sender's side of one session at a time. A test starts the receiver with
// connect, offers headers, sends a data message after a 003 reply, and closes with finish. Tests
// that need several sessions or a receiver that dies drive the same members by hand. The session
// number and the child are shared by these steps, so a second receiver may be started only after
// the first has been waited for.
struct PeerTest : ::testing::Test {
    Workstations ws;
    TempDir dst;
    uint8_t session = 0;
    Child receiver;

    // The order matters: the receiver must be running before the call to its name can be answered.
    // The function has to stay void, because a failed ASSERT returns without a value, and that
    // return leaves this function, not the test that called it.
    void connect(const std::vector<std::string>& args) {
        receiver = ws.startReceiver("JACK", args);
        ASSERT_TRUE(startStation(ws.net, 1, SENDER));
        ASSERT_EQ(0, nbCall(0, SENDER, RECEIVER, &session)) << receiver.output;
    }
    // Sends a header and returns the reply's code ("" when the session broke).
    std::string offer(const HeaderSpec& h) { return offerMessage(controlMessage(h)); }
    // Sends a header that is already built and reads exactly one reply, so it suits only messages
    // that are answered. When the send fails, acknowledged is left as it was, which is why callers
    // set it to false beforehand.
    std::string offerMessage(const std::string& header, bool* acknowledged = nullptr) {
        if (sendMessage(session, header) != 0) return "";
        Message reply = receiveMessage(session);
        // The reply counts as acknowledged only if a record can be read from it and that record is
        // of the acknowledgement kind. This is independent of the reply's code: a refusal such as
        // 048 can be acknowledged too.
        if (acknowledged) {
            ExtensionRecord ack;
            *acknowledged =
                readMessageExtension(reinterpret_cast<const uint8_t*>(reply.bytes.data()),
                                     reply.bytes.size(), &ack) == EXT_OK &&
                ack.kind == EXT_ACKNOWLEDGEMENT;
        }
        // The code stands at byte 20 of a control message in a field of 5 bytes. Comparing it as
        // text makes a broken session, which gives "", fail against any expected code.
        return reply.rc == 0 ? fieldOf(reply.bytes, 20, 5) : "";
    }
    // Ends the transfer in the regular way: code 002 from the sender is answered with 000, and
    // then the receiver is expected to exit. It exits by itself only when started with /X; without
    // that option it would go back to waiting and the wait here would run out.
    void finish(int expectedExit = 0) {
        Message end;
        EXPECT_EQ(0, sendMessage(session, controlMessage({.code = "002"})));
        end = receiveMessage(session);
        EXPECT_EQ("000", fieldOf(end.bytes, 20, 5));
        EXPECT_EQ(expectedExit, waitChild(&receiver, 30000)) << receiver.output;
    }
};

}  // namespace

// The target is dst/in, one level below the temporary directory, so that a name climbing out of it
// with ".." would land in a place this test can inspect.
TEST_F(PeerTest, HostileNamesAreRefusedAndNothingLandsOutside) {
    TempDir outside;
    makeDirs(dst / "in/B");
    ASSERT_EQ(0, symlink(outside.path.c_str(), (dst / "in/link").c_str()));
    // A link one level down: the chain is refused wherever in it the link stands.
    ASSERT_EQ(0, symlink(outside.path.c_str(), (dst / "in/B/link").c_str()));
    // With /C and /R the receiver may make directories and replace files, so a refusal below
    // cannot be put down to a missing directory or an existing entry. It has to come from the
    // name.
    connect({"FROM:JOE", dst / "in", "/C", "/R", "/X"});
    struct Row {
        const char* fileName;
        const char* subdirectory;
    } rows[] = {
        {"X.TXT", "..\\.."},
        {"X.TXT", "..\\OUT"},
        {"X.TXT", "A\\..\\.."},
        {"C:X.TXT", ""},
        {"X.TXT", "C:\\"},
        {"X.TXT", "\\tmp"},
        {"X.TXT", "/tmp"},
        {"A/X.TXT", ""},
        {"..", ""},
        {"X.TXT", "link"},
        {"X.TXT", "link\\deeper"},
        {"link", ""},
        {"X.TXT", "B\\link"},
        {"X.TXT", "B\\link\\deeper"},
        {"link", "B"},
        {"", ""},  // no file name: the target directory itself
        {"", "B"},
    };
    for (const Row& r : rows) {
        HeaderSpec h;
        h.fileName = r.fileName;
        h.subdirectory = r.subdirectory;
        h.fileSize = "00000001";
        // A refused header is followed directly by the next header. Sending data here would make
        // the receiver read it as a control message and end the run.
        EXPECT_EQ("048", offer(h)) << r.fileName << " in " << r.subdirectory;
    }
    finish();
    // The rows that give a link's own name as the file name must not have removed the link, even
    // though /R allows replacing.
    EXPECT_TRUE(fileExists(dst / "in/link"));
    EXPECT_TRUE(fileExists(dst / "in/B/link"));
    std::string listing;
    // These are the places where a row would show up if it were followed. From dst/in, "A\..\.."
    // leads to dst and so to dst/X.TXT, "..\OUT" leads to dst/OUT, and a followed link leads to
    // outside. dst/in/A would mean that the first part of a path was made before the ".." behind
    // it was refused.
    for (const std::string& p :
         {outside / "X.TXT", outside / "deeper", dst / "X.TXT", dst / "OUT", dst / "in/A"})
        EXPECT_FALSE(fileExists(p)) << p;
    faultSummary(
        "hostile names: \"..\", drives, leading separators, \"/\" in names, links "
        "in the chain, no name",
        "each refused with 48, nothing written outside the target directory");
}

TEST_F(PeerTest, FieldsWithoutZeroBytesAndCodesWithoutDigits) {
    connect({"FROM:JOE", dst.path, "/X"});
    HeaderSpec h;
    h.code = "abc";                  // no digits: a file header all the same
    h.fileName = "ABCDEFGHIJKLMNO";  // 15 bytes, no zero: the first 14 are the name
    h.fileSize = "0000000003";       // 10 digits, no zero
    h.attributes = "0000003200";     // read to the field's end only
    EXPECT_EQ("003", offer(h));
    // The three bytes match the announced size, so this one message completes the file and the
    // next message is read as a control message again.
    EXPECT_EQ(0, sendMessage(session, "abc"));
    finish();
    // The name on disk and the name shown both lack the fifteenth byte, the O.
    EXPECT_EQ("abc", readFile(dst / "ABCDEFGHIJKLMN"));
    EXPECT_NE(std::string::npos,
              receiver.output.find("\nRcv ABCDEFGHIJKLMN           (File copied)"))
        << receiver.output;
}

TEST_F(PeerTest, LowerCaseSignatureIsAcceptedAndAForeignOneEndsTheRun) {
    connect({"FROM:JOE", dst.path, "/X"});
    HeaderSpec h;
    h.signature = "skiflink ver. 1.99";
    h.fileName = "A.TXT";
    EXPECT_EQ("003", offer(h));
    // A file accepted with 003 takes a data message even when it is empty. Without this one the
    // next header would be taken for the data of A.TXT.
    EXPECT_EQ(0, sendMessage(session, ""));
    h.signature = "SKIFLINK Ver. 2.00";
    h.fileName = "B.TXT";
    // Sent without waiting for a reply, since a header with a foreign signature ends the run
    // instead of being answered. The letters are right here, so it is the version number that
    // makes it foreign.
    EXPECT_EQ(0, sendMessage(session, controlMessage(h)));
    EXPECT_EQ(45, waitChild(&receiver, 30000)) << receiver.output;
    EXPECT_NE(std::string::npos,
              receiver.output.find("\n** ERROR ** Failed communication attempt.\nDone.\n"));
    // A.TXT was finished before the foreign header arrived and stays, although the run as a whole
    // ends with 45.
    EXPECT_TRUE(fileExists(dst / "A.TXT"));
    EXPECT_FALSE(fileExists(dst / "B.TXT"));
}

TEST_F(PeerTest, ControlCharactersInNamesAreShownAsQuestionMarks) {
    connect({"FROM:JOE", dst.path, "/X"});
    HeaderSpec h;
    h.fileName = "A\x1b[2JB";
    EXPECT_EQ("003", offer(h));
    EXPECT_EQ(0, sendMessage(session, ""));
    // The 8-bit CSI, alone and as UTF-8, beside a character whose UTF-8 holds 0x8F.
    h.fileName =
        "C\x9b"
        "1m\xc2\x9b"
        "D\xd1\x8f";
    // The name above is written in pieces because a hex escape takes in every hex digit that
    // follows it: "\x9b1" and "\x9bD" would each be read as one longer escape.
    EXPECT_EQ("003", offer(h));
    EXPECT_EQ(0, sendMessage(session, ""));
    finish();
    EXPECT_NE(std::string::npos, receiver.output.find("\nRcv A?[2JB "));
    // The lone byte 0x9B becomes one question mark, and so does the two-byte sequence C2 9B, not
    // two. The bytes D1 8F stay, so the filter has to decode UTF-8: a check of single bytes would
    // spoil the 0x8F in the middle of a valid character.
    EXPECT_NE(std::string::npos, receiver.output.find("\nRcv C?1m?D\xd1\x8f ")) << receiver.output;
    // Searching the whole output also covers lines other than the two checked above.
    EXPECT_EQ(std::string::npos, receiver.output.find('\x1b'));
    EXPECT_EQ(std::string::npos, receiver.output.find('\x9b'));
}

// Two files are sent so that one run shows both cases: a file completed before the sender dies has
// to stay, and the one being replaced at that moment has to keep its old content.
TEST_F(PeerTest, SenderDyingInTheMiddleOfAFileLeavesNoPartialFile) {
    writeFile(dst / "REPLACED.BIN", "old content");
    // connect is not used here, because it would register the sender and place the call in the
    // test's own process, and that process must survive.
    receiver = ws.startReceiver("JACK", {"FROM:JOE", dst.path, "/R", "/X"});
    // The sender is a child of its own, so that it can die as a killed process does.
    pid_t pid = fork();
    if (pid == 0) {
        // The child leaves by _exit in each failing case, which skips destructors and exit
        // handlers. A normal exit could remove the temporary directories that the parent still
        // needs. The different codes tell which step went wrong.
        if (!startStation(ws.net, 1, SENDER)) _exit(1);
        uint8_t s = 0;
        if (nbCall(0, SENDER, RECEIVER, &s) != 0) _exit(2);
        for (const char* name : {"NEW.BIN", "REPLACED.BIN"}) {
            HeaderSpec h;
            h.fileName = name;
            // The announced 100000 bytes are five messages of 20000. NEW.BIN gets two and then
            // three of them. REPLACED.BIN gets two, that is 40000 bytes, before the process dies.
            h.fileSize = "00100000";
            sendMessage(s, controlMessage(h));
            // The reply is read to keep in step but not judged, since an expectation that fails in
            // the child would not be counted in the parent. The parent judges by the files and the
            // output.
            receiveMessage(s);
            sendMessage(s, std::string(20000, 'n'));
            sendMessage(s, std::string(20000, 'n'));
            // SIGKILL cannot be caught, so the sender gets no chance to hang up or to send an end
            // message.
            if (std::string(name) == "REPLACED.BIN") raise(SIGKILL);
            for (int i = 0; i < 3; ++i) sendMessage(s, std::string(20000, 'n'));
        }
        _exit(3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Codes 1, 2 and 3 would be ordinary exits, so this also proves that the child got as far as
    // the second file.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(33, waitChild(&receiver, 30000)) << receiver.output;
    // The receiver shows its verdict when it accepts the header. "File replaced" therefore stands
    // in the output although the replacement never took place; the error line after it tells how
    // the file ended.
    EXPECT_NE(std::string::npos,
              receiver.output.find("\nRcv REPLACED.BIN           (File replaced)\n** ERROR ** "
                                   "NETBIOS Receive failed. RC=x"))
        << receiver.output;
    // The old file can survive only if the new data is collected elsewhere and takes the name once
    // it is complete.
    EXPECT_EQ("old content", readFile(dst / "REPLACED.BIN"));
    // The comparison is made inside EXPECT_TRUE so that a failure does not print 100000
    // characters.
    EXPECT_TRUE(readFile(dst / "NEW.BIN") == std::string(100000, 'n'));
    // Nothing else stands in the target directory: no temporary file is left behind.
    std::string cmd = "test $(ls -A '" + dst.path + "' | wc -l) -eq 2";
    // The two entries are NEW.BIN and REPLACED.BIN. With -A, names that begin with a dot are
    // counted as well, so a hidden temporary file would make it three.
    EXPECT_EQ(0, system(cmd.c_str()));
    faultSummary("a sender played by the test dying in a file being replaced",
                 "receiver ended 33, the file before it complete, the replaced one unchanged");
}

// Cutting 7 characters is what turns JOE_SKIFMT into JOE. From a 16-character name the same cut
// leaves 9: ABCDEFGHIJKLMNOP is shown as ABCDEFGHI. In the other two names the cut falls right
// after the underscore, so the control characters lie in the part that is shown.
TEST_F(PeerTest, CallerNamesOfSixteenCharactersAreShownCutAndClean) {
    // FROM:* lets the receiver take callers of any name, and without /X it keeps listening, so one
    // receiver can serve the three rows in turn.
    receiver = ws.startReceiver("JACK", {"FROM:*", dst.path});
    struct Row {
        const char* caller;  // 16 characters: no zero byte ends it in the NCB
        const char* shown;   // the name less its last 7 characters, as for a sender's own
        const char* file;
    } rows[] = {
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHI", "A.TXT"},
        {"EV\x1b[2J\a\x7f_SKIFMT\x01", "EV?[2J??_", "B.TXT"},
        {"N\nRcv X\r_SKIFMT!", "N?Rcv X?_", "C.TXT"},
    };
    // The first caller's name comes with the station itself and stays registered for the whole
    // test, which leaves one free place for the others.
    ASSERT_TRUE(startStation(ws.net, 1, rows[0].caller));
    for (const Row& r : rows) {
        // The name table holds two names: every caller after the first comes and goes.
        bool added = &r != &rows[0];
        if (added) {
            ASSERT_EQ(0, nbAddName(0, r.caller));
        }
        ASSERT_EQ(0, nbCall(0, r.caller, RECEIVER, &session)) << receiver.output;
        HeaderSpec h;
        h.fileName = r.file;
        h.fileSize = "00000001";
        EXPECT_EQ("003", offer(h));
        EXPECT_EQ(0, sendMessage(session, "x"));
        EXPECT_EQ(0, sendMessage(session, controlMessage({.code = "002"})));
        EXPECT_EQ("000", fieldOf(receiveMessage(session).bytes, 20, 5));
        nbHangUp(0, session);
        // The receiver goes on running, so its output has to be waited for and cannot be read at
        // its exit. The file line is matched directly behind the caller's line, which shows that
        // nothing of the name slipped in between.
        EXPECT_TRUE(waitForOutput(
            &receiver, std::string("\nFile Transfer Beginning from ") + r.shown + "\nRcv " + r.file,
            10000))
            << receiver.output;
        EXPECT_TRUE(fileExists(dst / r.file));
        // Deleted only after the session has been hung up, and before the next row adds its own
        // name to the full table.
        if (added) nbDeleteName(0, r.caller);
    }
    // Waiting for the waiting line makes sure that the key below meets a receiver that is idle
    // again. The summary counts one file of 1 byte, not three, because the totals start anew with
    // each transfer.
    ASSERT_TRUE(waitForOutput(&receiver,
                              std::string("Rcv ") + std::end(rows)[-1].file +
                                  "           (File copied)\n" +
                                  "        1 file(s) copied. (1 bytes)" + WAITING_LINE,
                              10000))
        << receiver.output;
    pressKey(&receiver);
    // A receiver ended by a key while it waits exits with 1, not 0, even when its transfers
    // succeeded.
    EXPECT_EQ(1, waitChild(&receiver, 10000)) << receiver.output;
    // The line feed is missing from this set because the receiver's own lines end with it. The
    // next check covers it: had the line feed in the third name been passed on, "\nRcv X" would
    // appear as a forged file line.
    EXPECT_EQ(std::string::npos, receiver.output.find_first_of("\x1b\a\x7f\x01\r"));
    EXPECT_EQ(std::string::npos, receiver.output.find("\nRcv X")) << receiver.output;
    faultSummary(
        "callers named with 16 characters, with control characters among them",
        "every transfer served, names shown cut to 9, without control characters or line ends");
}

// 20000 bytes still fit into the transfer block and 30000 do not. The announced size is 5 in both
// cases, so only the block's size decides which message is refused.
TEST_F(PeerTest, DataLongerThanAnnounced) {
    connect({"FROM:JOE", dst.path, "/X"});
    HeaderSpec h;
    h.fileName = "LONGER.TXT";
    h.fileSize = "00000005";
    EXPECT_EQ("003", offer(h));
    // One message beyond the announced size is written whole and the file kept, uncounted.
    EXPECT_EQ(0, sendMessage(session, std::string(20000, 'a')));
    // The size of 5 is kept from the first header, so BEYOND.TXT is announced as a small file too.
    h.fileName = "BEYOND.TXT";
    EXPECT_EQ("003", offer(h));
    // A message larger than the transfer block is a failed RECEIVE; its rest is then read as
    // the next control message, whose signature is wrong.
    EXPECT_EQ(0, sendMessage(session, std::string(30000, 'b')));
    // The run ends with 45, the code for the wrong signature, and not with the 33 of a failed
    // receive, because the leftover bytes are read after the first error and decide the end.
    EXPECT_EQ(45, waitChild(&receiver, 30000)) << receiver.output;
    EXPECT_NE(std::string::npos,
              receiver.output.find("\nRcv BEYOND.TXT           (File copied)\n** ERROR ** NETBIOS "
                                   "Receive failed. RC=x06\n** ERROR ** Failed communication "
                                   "attempt."))
        << receiver.output;
    EXPECT_EQ(std::string(20000, 'a'), readFile(dst / "LONGER.TXT"));
    EXPECT_FALSE(fileExists(dst / "BEYOND.TXT"));
    faultSummary("data messages longer than the announced size and than the transfer block",
                 "the longer file kept whole, the oversized message refused, the run ended 45");
}

TEST_F(PeerTest, AVerdictFollowsAFileLineCutAtItsEnd) {
    connect({"FROM:JOE", dst.path, "/X"});
    HeaderSpec h;
    // 250 characters of directory: the line is cut, the path does not fit, 48 follows it.
    std::string sub;
    while (sub.size() < 250) sub += "DIRECTORY\\";
    // 25 rounds of 10 characters already give exactly 250. The resize keeps that length should the
    // repeated piece ever be changed.
    sub.resize(250);
    h.subdirectory = sub;
    h.fileName = "A.TXT";
    EXPECT_EQ("048", offer(h));
    finish();
    // The line is cut right behind the directory: neither A.TXT nor the usual gap of 11 spaces is
    // there, but the verdict must still follow on the same line.
    EXPECT_NE(std::string::npos,
              receiver.output.find("\nRcv " + sub + " (Unable to open the file on RECEIVER.)\n"))
        << receiver.output;
}

// The receiver has to close, name and stamp a file before it looks at the next header. Otherwise
// the second NEXT.TXT would not find the first one, and the error about STAMP.TXT would appear
// below the line of another file.
TEST_F(PeerTest, AFileIsFinishedBeforeTheNextIsDecidedOrShown) {
    connect({"FROM:JOE", dst.path, "/X"});
    struct Row {
        const char* name;
        const char* month;  // 13 is no month: the stamp cannot be set
        const char* verdict;
    } rows[] = {
        {"STAMP.TXT", "00000013", "003"},
        {"NEXT.TXT", "00000002", "003"},
        {"NEXT.TXT", "00000002", "002"},  // the same name again finds the first one
        {"next.txt", "00000002", "003"},
    };
    for (const Row& r : rows) {
        HeaderSpec h;
        h.fileName = r.name;
        h.month = r.month;
        h.fileSize = "00000001";
        ASSERT_EQ(r.verdict, offer(h)) << r.name;
        // Data follows only an accepted header. After the 002 of the second NEXT.TXT the next
        // message has to be a header.
        if (std::string(r.verdict) == "003") {
            EXPECT_EQ(0, sendMessage(session, "x"));
        }
    }
    finish();
    // The whole passage is matched as one string, because its order is what is tested. STAMP.TXT
    // is counted among the 3 files: a stamp that cannot be set is reported but does not make the
    // copy fail. next.txt is a file of its own, since case distinguishes names here.
    EXPECT_NE(std::string::npos,
              receiver.output.find("\nRcv STAMP.TXT           (File copied)\n** ERROR ** Unable to "
                                   "modify the file attributes.\nRcv NEXT.TXT           (File "
                                   "copied)\nRcv NEXT.TXT           (File exists)\nRcv next.txt    "
                                   "       (File copied)\n        3 file(s) copied. (3 bytes)"))
        << receiver.output;
}

// Two outcomes are kept apart. A record that fails a check is ignored and the plain fields are
// used, without an acknowledgement. A record that is sound but asks for something not allowed is
// acknowledged and refused, and does not fall back to the plain name.
TEST_F(PeerTest, ExtensionRecordsThatFailAnyCheckAreIgnoredOrRefused) {
    TempDir outside;
    ASSERT_EQ(0, symlink(outside.path.c_str(), (dst / "link").c_str()));
    connect({"FROM:JOE", dst.path, "/C", "/X"});
    // The plain fields under the records. They name a harmless file, so a row that falls back to
    // them shows it by creating PLAIN.TXT or, once that exists, by the verdict 002.
    HeaderSpec plain;
    plain.fileName = "PLAIN.TXT";
    plain.fileSize = "00000003";
    // Builds a change to one byte of the finished message. The position counts from the start of
    // the record, and the offset of the record within the message is added here.
    auto corrupt = [](size_t at, char value) {
        return [at, value](std::string* m) { (*m)[EXTENSION_OFFSET + at] = value; };
    };
    // The order of the rows matters. The row with the wrong checksum creates PLAIN.TXT, and as /R
    // is not given, later rows that fall back to the plain fields get 002. The row that changes
    // byte 30 gets a new name instead: the name field starts at 25, behind the 5 bytes of the code
    // at 20, so byte 30 is the dot and PLAIN.TXT becomes PLAINXTXT.
    struct Row {
        const char* what;
        std::string header;
        const char* verdict;
        bool acknowledged;
        std::string arrives;  // below the target, "" when nothing does
        std::string data;
    } rows[] = {
        {"a good record: the real names", withRecord(plain, fileRecord("real dir", "real name", 3)),
         "003", true, "real dir/real name", "abc"},
        {"a \\ is part of a name", withRecord(plain, fileRecord("", "back\\slash", 3)), "003", true,
         "back\\slash", "def"},
        {"the record's size wins", withRecord(plain, fileRecord("", "sized", 5)), "003", true,
         "sized", "12345"},
        {"a wrong checksum: the plain fields",
         withRecord(plain, fileRecord("", "PLAIN.TXT", 3), corrupt(8, 0)), "003", false,
         "PLAIN.TXT", "ghi"},
        {"an unknown kind: the plain fields",
         withRecord(plain,
                    [] {
                        // Starting from a good record and changing the kind alone makes sure that
                        // nothing else can be the reason for ignoring it.
                        ExtensionRecord r = fileRecord("", "PLAIN.TXT", 3);
                        r.kind = 9;
                        return r;
                    }()),
         "002", false, "", ""},  // PLAIN.TXT is there by now
        {"a field that runs past the record",
         withRecord(plain, fileRecord("", "PLAIN.TXT", 3), corrupt(13, 0x7F)), "002", false, "",
         ""},
        {"a zero byte in the name",
         withRecord(plain, fileRecord("", "PLAIN.TXT", 3), corrupt(EXTENSION_HEADER_SIZE + 4, 0)),
         "002", false, "", ""},
        // Bytes that a plain sender left in its block from an earlier message, or a file's data
        // made to look like a record: a record beside plain fields it was not written with.
        {"a record bound to another header",
         withRecord(plain, fileRecord("", "PLAIN.TXT", 3),
                    [](std::string* m) { (*m)[30] = 'X'; }),
         "003", false, "PLAINXTXT", "jkl"},
        {"a record that names another file than its header",
         placeRecord(controlMessage(plain), fileRecord("", "VICTIM.TXT", 3)), "002", false, "",
         ""},
        {"\"/\" in a name", withRecord(plain, fileRecord("", "a/b", 3)), "048", true, "", ""},
        {"\"..\" as a name", withRecord(plain, fileRecord("", "..", 3)), "048", true, "", ""},
        {"\".\" as a name", withRecord(plain, fileRecord("", ".", 3)), "048", true, "", ""},
        {"\"..\" in the directory", withRecord(plain, fileRecord("a/../..", "x", 3)), "048", true,
         "", ""},
        {"an absolute directory", withRecord(plain, fileRecord("/tmp", "x", 3)), "048", true, "",
         ""},
        {"an empty directory name", withRecord(plain, fileRecord("a//b", "x", 3)), "048", true, "",
         ""},
        {"a trailing \"/\"", withRecord(plain, fileRecord("a/", "x", 3)), "048", true, "", ""},
        {"a link in the directory", withRecord(plain, fileRecord("link/deeper", "x", 3)), "048",
         true, "", ""},
        {"a size beyond any disk", withRecord(plain, fileRecord("", "huge", uint64_t(1) << 60)),
         "008", true, "", ""},
    };
    for (const Row& r : rows) {
        bool acknowledged = false;
        EXPECT_EQ(r.verdict, offerMessage(r.header, &acknowledged)) << r.what;
        EXPECT_EQ(r.acknowledged, acknowledged) << r.what;
        if (std::string(r.verdict) == "003") {
            EXPECT_EQ(0, sendMessage(session, r.data)) << r.what;
        }
    }
    finish();
    // The contents are compared after the receiver has exited, when the last file is certain to be
    // finished as well.
    for (const Row& r : rows)
        if (!r.arrives.empty()) {
            EXPECT_EQ(r.data, readFile(dst / r.arrives)) << r.what;
        }
    // Nothing may have passed through the link, neither a file nor the directory "deeper" that /C
    // would allow.
    EXPECT_EQ(0, system(("test -z \"$(ls -A '" + outside.path + "')\"").c_str()));
    EXPECT_FALSE(std::filesystem::exists(dst / "VICTIM.TXT"));
    // The eight are the target itself, the link, "real dir", "real name" in it, "back\slash",
    // "sized", PLAIN.TXT and PLAINXTXT. find does not follow the link, so what it points to is not
    // counted.
    EXPECT_EQ(0, system(("test $(find '" + dst.path + "' | wc -l) -eq 8").c_str()))
        << "the target holds only what arrived";
    EXPECT_NE(std::string::npos,
              receiver.output.find("\nRcv real dir/real name           (File copied)"))
        << receiver.output;
}

// A link or directory is an entry only once entries were agreed: before, it is refused, and
// never taken for the empty file its plain fields would describe. After, it is made and no data
// follows it, in lock-step too.
TEST_F(PeerTest, LinksAndDirectoriesAreEntriesOnlyOnceAgreed) {
    connect({"FROM:JOE", dst.path, "/C", "/X"});
    auto entry = [](uint8_t type, const char* name, uint32_t features) {
        ExtensionRecord r = fileRecord("", name, 0);
        r.entry = type;
        r.features = features;
        // "../../etc" has 9 characters; the tenth byte copied is the closing zero, which the
        // length leaves out.
        if (type == ENTRY_TYPE_LINK) {
            r.linkTargetLength = 9;
            memcpy(r.linkTarget, "../../etc", 10);
        }
        return r;
    };
    struct Row {
        const char* what;
        ExtensionRecord record;
        const char* verdict;
    } rows[] = {
        {"a link, entries not offered", entry(ENTRY_TYPE_LINK, "early", 0), "048"},
        {"a link, entries offered", entry(ENTRY_TYPE_LINK, "link", FEATURE_ENTRIES), "003"},
        {"a directory", entry(ENTRY_TYPE_DIRECTORY, "made", FEATURE_ENTRIES), "003"},
        {"the link again", entry(ENTRY_TYPE_LINK, "link", FEATURE_ENTRIES), "002"},
    };
    // Entries are agreed by the very record that offers them: the second row already gets its link
    // made. No data is sent after a 003, so a receiver that expected some would swallow the next
    // header and the following verdicts would fail.
    for (const Row& r : rows) {
        bool acknowledged = false;
        EXPECT_EQ(r.verdict, offerMessage(withRecord({}, r.record), &acknowledged)) << r.what;
        EXPECT_TRUE(acknowledged) << r.what;
    }
    finish();
    struct stat st;
    // lstat looks at the entry itself. A plain stat would follow a link and report a dangling one
    // as missing.
    EXPECT_NE(0, lstat((dst / "early").c_str(), &st)) << "an entry not agreed made something";
    // readlink does not write a closing zero, so the buffer is cleared first to allow the
    // comparison as a string.
    char text[64] = {};
    EXPECT_EQ(9, readlink((dst / "link").c_str(), text, sizeof text));
    // The target of the link is stored as it was sent, though it leads out of the directory. What
    // is refused elsewhere is writing through a link, not having one.
    EXPECT_STREQ("../../etc", text);
    ASSERT_EQ(0, lstat((dst / "made").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(1000000000, st.st_mtim.tv_sec) << "the directory's stamp, given at the end";
    EXPECT_NE(std::string::npos, receiver.output.find("\nRcv link           (Link made)"))
        << receiver.output;
}

TEST_F(PeerTest, AProbeIsRefusedAndAcknowledgedWithoutALineOrAFile) {
    connect({"FROM:JOE", dst.path, "/C", "/R", "/X"});
    HeaderSpec h;
    // The plain name ".." is refused with 048 by itself, so a receiver that ignores the record
    // gives the same code. The acknowledgement is what tells the two apart.
    h.fileName = "..";
    ExtensionRecord probe = {};
    probe.kind = EXT_PROBE;
    bool acknowledged = false;
    EXPECT_EQ("048", offerMessage(withRecord(h, probe), &acknowledged));
    EXPECT_TRUE(acknowledged);
    finish();
    // Other refusals do show a file line with their verdict. A probe must leave no trace in the
    // output.
    EXPECT_EQ(std::string::npos, receiver.output.find("\nRcv")) << receiver.output;
    EXPECT_EQ(0, system(("test -z \"$(ls -A '" + dst.path + "')\"").c_str()));
}

// The agreed features are those offered that the receiver knows, less the flow when its window or
// data size is unusable. Bit 30 is dropped in this way while its neighbours in the same offer
// stay. Done messages come with the digests, not with the flow: the row with the flow alone
// expects none.
TEST_F(PeerTest, ChunkDigestsAndDoneMessagesOnlyWhereTheSenderOffersThem) {
    const std::string abc = "abc";
    Digest right = digestOf("abc", 3);
    Digest wrong = digestOf("abd", 3);
    // The digest is raw bytes that may include zeros, so the string is built with an explicit
    // length.
    auto asText = [](const Digest& d) {
        return std::string(reinterpret_cast<const char*>(d.bytes), DIGEST_SIZE);
    };
    struct Row {
        const char* what;
        uint32_t offered;
        uint32_t agreed;
        std::string digest;  // behind the data; none when empty
        int outcome;         // of the done message before the end reply; 0 for none
        uint16_t window = 1;
        uint32_t dataSize = 61440;
    } rows[] = {
        {"the flow alone, as an earlier extended sender offers it", FEATURE_FLOW, FEATURE_FLOW, "",
         0},
        {"digests, and the chunk matches", FEATURE_FLOW | FEATURE_DIGEST,
         FEATURE_FLOW | FEATURE_DIGEST, asText(right), OUTCOME_KEPT},
        {"digests, and the chunk does not match", FEATURE_FLOW | FEATURE_DIGEST,
         FEATURE_FLOW | FEATURE_DIGEST, asText(wrong), OUTCOME_DAMAGED},
        {"digests, and the digest is cut short", FEATURE_FLOW | FEATURE_DIGEST,
         FEATURE_FLOW | FEATURE_DIGEST, asText(right).substr(0, 15), OUTCOME_DAMAGED},
        {"digests without the flow, beside a feature this receiver does not know",
         FEATURE_DIGEST | FEATURE_RESUME | (1u << 30), FEATURE_DIGEST | FEATURE_RESUME,
         asText(right), OUTCOME_KEPT},
        // A flow that serves nobody is no flow: the file goes in lock-step.
        {"the flow with a window of 0", FEATURE_FLOW | FEATURE_DIGEST, FEATURE_DIGEST,
         asText(right), OUTCOME_KEPT, 0},
        {"the flow with data messages of 1 byte", FEATURE_FLOW | FEATURE_DIGEST, FEATURE_DIGEST,
         asText(right), OUTCOME_KEPT, 1, 1},
        {"the flow with data messages just below the floor", FEATURE_FLOW | FEATURE_DIGEST,
         FEATURE_DIGEST, asText(right), OUTCOME_KEPT, 1, FLOW_DATA_SIZE_MIN - 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir target;
        // Each row needs a receiver and a target of its own: /X ends the receiver after one
        // transfer, and f.txt from the row before would otherwise be found as existing.
        receiver = ws.startReceiver("JACK", {"FROM:JOE", target.path, "/X"});
        ASSERT_TRUE(startStation(ws.net, 1, SENDER));
        ASSERT_EQ(0, nbCall(0, SENDER, RECEIVER, &session)) << receiver.output;
        ExtensionRecord record = fileRecord("", "f.txt", 3);
        record.features = r.offered;
        record.window = r.window;
        record.dataSize = r.dataSize;
        ASSERT_EQ(0, sendMessage(session, withRecord({}, record)));
        Message reply = receiveMessage(session);
        ExtensionRecord ack = {};
        ASSERT_EQ(EXT_OK, readMessageExtension(reinterpret_cast<const uint8_t*>(reply.bytes.data()),
                                               reply.bytes.size(), &ack));
        EXPECT_EQ(r.agreed, ack.features);
        // Without the flow the reply is a whole block, as in lock-step.
        if (!(r.agreed & FEATURE_FLOW)) {
            EXPECT_EQ(TRANSFER_BLOCK_SIZE, int(reply.bytes.size()));
        }
        EXPECT_EQ("003", fieldOf(reply.bytes, 20, 5));
        // With digests the chunk's digest comes behind its data, in the same message.
        EXPECT_EQ(0, sendMessage(session, abc + r.digest));
        // Sent without waiting for the outcome, so the done message, if there is one, has to
        // arrive ahead of the reply to this end message.
        EXPECT_EQ(0, sendMessage(session, controlMessage({.code = "002"})));
        Message next = receiveMessage(session);
        if (r.outcome != 0) {
            DoneOutcomes done = {};
            EXPECT_EQ(DONE_OK, readDoneMessage(reinterpret_cast<const uint8_t*>(next.bytes.data()),
                                               uint16_t(next.bytes.size()), &done));
            EXPECT_EQ(1, done.count);
            EXPECT_EQ(r.outcome, done.outcomes[0]);
            next = receiveMessage(session);
        }
        EXPECT_EQ("000", fieldOf(next.bytes, 20, 5));
        // A damaged chunk is reported to the sender in the done message and does not change the
        // receiver's exit code, which is 0 in these rows too.
        EXPECT_EQ(0, waitChild(&receiver, 30000)) << receiver.output;
        // The file is given its content only if the digest matches; after a mismatch there is
        // nothing to read under its name.
        EXPECT_EQ(r.outcome == OUTCOME_DAMAGED ? "" : abc, readFile(target / "f.txt"));
        nbHangUp(0, session);
    }
}

// With a window of 3, headers can be answered ahead of the data of earlier files. Data messages
// carry no name, so their order alone ties them to the files, and the outcomes have to keep the
// same order.
TEST_F(PeerTest, TheOutcomesComeInTheOrderOfTheDataAndAllBeforeTheEndReply) {
    connect({"FROM:JOE", dst.path, "/X"});
    auto header = [](const char* name) {
        ExtensionRecord record = fileRecord("", name, 3);
        record.features = FEATURE_FLOW | FEATURE_DIGEST;
        record.window = 3;
        record.dataSize = 61440;
        return withRecord({}, record);
    };
    // The digest is made from a second text, so passing two different texts gives a chunk whose
    // digest does not match.
    auto data = [](const std::string& bytes, const std::string& digested) {
        Digest d = digestOf(digested.data(), digested.size());
        return bytes + std::string(reinterpret_cast<const char*>(d.bytes), DIGEST_SIZE);
    };
    // The next answer; what came of the files, from the done messages before it, on the way.
    std::vector<int> said;
    // Done messages may arrive before any reply, one outcome or several at a time. They are
    // collected in said, and the first message of another kind gives the code. The limit of 10
    // keeps a stream of done messages from holding the test for ever.
    auto answer = [&]() {
        for (int i = 0; i < 10; ++i) {
            Message m = receiveMessage(session);
            DoneOutcomes done = {};
            if (readDoneMessage(reinterpret_cast<const uint8_t*>(m.bytes.data()),
                                uint16_t(m.bytes.size()), &done) != DONE_OK)
                return fieldOf(m.bytes, 20, 5);
            said.insert(said.end(), done.outcomes, done.outcomes + done.count);
        }
        return std::string("no answer");
    };
    // The first reply agrees to the window; the first file's data follows it at once.
    ASSERT_EQ(0, sendMessage(session, header("a.txt")));
    // The window is in force only once this reply has come, so the first header is not followed by
    // another one straight away.
    ASSERT_EQ("003", answer()) << receiver.output;
    ASSERT_EQ(0, sendMessage(session, data("aaa", "aaa")));
    // Three headers are accepted while none of these files has its data yet. The outcome of a.txt
    // may come in before one of the replies; answer takes it in.
    for (const char* name : {"b.txt", "c.txt", "d.txt"}) {
        ASSERT_EQ(0, sendMessage(session, header(name)));
        EXPECT_EQ("003", answer()) << name;
    }
    // The window is full: the data of all three follows, the second one's digest wrong.
    ASSERT_EQ(0, sendMessage(session, data("bbb", "bbb")));
    ASSERT_EQ(0, sendMessage(session, data("ccc", "ccx")));
    ASSERT_EQ(0, sendMessage(session, data("ddd", "ddd")));
    ASSERT_EQ(0, sendMessage(session, controlMessage({.code = "002"})));
    EXPECT_EQ("000", answer());
    // The first outcome belongs to a.txt. The damaged c.txt stands third and does not keep d.txt
    // behind it from being kept.
    EXPECT_EQ((std::vector<int>{OUTCOME_KEPT, OUTCOME_KEPT, OUTCOME_DAMAGED, OUTCOME_KEPT}), said);
    EXPECT_EQ(0, waitChild(&receiver, 30000)) << receiver.output;
    EXPECT_EQ("bbb", readFile(dst / "b.txt"));
    EXPECT_FALSE(std::filesystem::exists(dst / "c.txt"));
    EXPECT_EQ("ddd", readFile(dst / "d.txt"));
}

// A leading dot in any part of the path is enough, whether in the file name, the only directory or
// one in the middle. /H is not given, so such files are refused with 043.
TEST_F(PeerTest, DotNamesAreHiddenWhateverTheAttributeWordSays) {
    connect({"FROM:JOE", dst.path, "/C", "/X"});
    struct Row {
        const char* subdirectory;
        const char* fileName;
        const char* verdict;
    } rows[] = {
        {"", ".bashrc", "043"},
        {".ssh", "KEYS", "043"},
        {"A\\.HID\\B", "F.TXT", "043"},
        {"A.B", "F.TXT", "003"},  // a dot inside a name hides nothing
    };
    for (const Row& r : rows) {
        HeaderSpec h;
        h.subdirectory = r.subdirectory;
        h.fileName = r.fileName;
        h.attributes = "00000032";  // archive only: no hidden bit
        EXPECT_EQ(r.verdict, offer(h)) << r.subdirectory << " " << r.fileName;
        if (std::string(r.verdict) == "003") {
            EXPECT_EQ(0, sendMessage(session, ""));
        }
    }
    finish();
    EXPECT_FALSE(fileExists(dst / ".bashrc"));
    EXPECT_FALSE(fileExists(dst / ".ssh"));
    // The path A\.HID\B starts with an ordinary name. A must be missing all the same: the whole
    // path is judged before its first directory is made.
    EXPECT_FALSE(fileExists(dst / "A"));
    EXPECT_TRUE(fileExists(dst / "A.B/F.TXT"));
}

// The receiver's own /H and /Y decide whether a subdirectory marked hidden or system takes files.
TEST_F(PeerTest, SubdirectoriesMarkedHiddenOrSystemTakeFilesOnlyWithTheirOption) {
    makeDirs(dst / "HID");
    makeDirs(dst / "SYS");
    // The values are DOS attribute words in hex text: 0x10 for a directory, with 0x02 for hidden
    // or 0x04 for system. The length of 5 includes the closing zero. File systems without user
    // attributes cannot hold the marks, so the test is skipped there.
    if (setxattr((dst / "HID").c_str(), "user.DOSATTRIB", "0x12", 5, 0) != 0 ||
        setxattr((dst / "SYS").c_str(), "user.DOSATTRIB", "0x14", 5, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here";
    // /Y is given and /H is not, so the same run shows the system directory taking a file and the
    // hidden one refusing it.
    connect({"FROM:JOE", dst.path, "/C", "/Y", "/X"});
    HeaderSpec h;
    h.fileName = "F.TXT";
    h.subdirectory = "HID";
    EXPECT_EQ("007", offer(h));
    h.subdirectory = "SYS";
    EXPECT_EQ("003", offer(h));
    EXPECT_EQ(0, sendMessage(session, ""));
    finish();
    EXPECT_NE(std::string::npos,
              receiver.output.find("\nRcv HID\\F.TXT           (Unable to create subdirectory.)"))
        << receiver.output;
    EXPECT_FALSE(fileExists(dst / "HID/F.TXT"));
    EXPECT_TRUE(fileExists(dst / "SYS/F.TXT"));
}

TEST_F(PeerTest, ACallerThatFallsSilentLosesItsSessionAndTheReceiverListensAgain) {
    // The receiver's NetBIOS service gives up on a silent caller after 2 s here, not 120.
    const std::vector<std::string> limit = {"NETBIOS_RECEIVE_LIMIT=2"};
    const std::string timedOut = "\n** ERROR ** NETBIOS Receive failed. RC=x05";
    // The silent file shows the timeout twice: once for the data that did not come, and once more
    // when the receiver then tries to read a control message from the same session.
    struct Row {
        const char* what;
        bool inAFile;    // silent after the first piece of an accepted file, else from the start
        bool exitAfter;  // /X: that one transfer was the run, and it failed
        std::string shown;
    } rows[] = {
        {"silent from the start", false, false, timedOut + WAITING_LINE},
        {"silent in the middle of a file", true, false,
         "\nRcv PART.BIN           (File copied)" + timedOut + timedOut + WAITING_LINE},
        {"silent with /X", false, true, timedOut + "\nDone.\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        std::vector<std::string> args = {"FROM:JOE", dir.path};
        if (r.exitAfter) args.push_back("/X");
        receiver = ws.startReceiver("JACK", args, limit);
        ASSERT_TRUE(startStation(ws.net, 1, SENDER));
        ASSERT_EQ(0, nbCall(0, SENDER, RECEIVER, &session)) << receiver.output;
        if (r.inAFile) {
            HeaderSpec h;
            h.fileName = "PART.BIN";
            h.fileSize = "00100000";
            EXPECT_EQ("003", offer(h));
            // 20000 of the announced 100000 bytes: enough for the receiver to be inside the file
            // when the silence begins.
            EXPECT_EQ(0, sendMessage(session, std::string(20000, 'p')));
        }
        // With /X there is no next sender to serve. The failed receive ends the run with 33, and
        // the rest of the loop does not apply.
        if (r.exitAfter) {
            EXPECT_EQ(33, waitChild(&receiver, 30000)) << receiver.output;
            EXPECT_NE(std::string::npos, receiver.output.find(r.shown)) << receiver.output;
            continue;
        }
        EXPECT_TRUE(waitForOutput(&receiver, r.shown, 30000)) << receiver.output;
        // The receiver has given up its end by now; this releases the caller's end before the same
        // name calls again.
        nbHangUp(0, session);
        // The next sender is served as usual.
        ASSERT_EQ(0, nbCall(0, SENDER, RECEIVER, &session)) << receiver.output;
        HeaderSpec h;
        h.fileName = "NEXT.TXT";
        h.fileSize = "00000004";
        EXPECT_EQ("003", offer(h));
        EXPECT_EQ(0, sendMessage(session, "next"));
        EXPECT_EQ(0, sendMessage(session, controlMessage({.code = "002"})));
        EXPECT_EQ("000", fieldOf(receiveMessage(session).bytes, 20, 5));
        // PART.BIN is not in the totals: they show the one file and 4 bytes of the second caller.
        EXPECT_TRUE(waitForOutput(
            &receiver, std::string("        1 file(s) copied. (4 bytes)") + WAITING_LINE, 10000))
            << receiver.output;
        pressKey(&receiver);
        EXPECT_EQ(1, waitChild(&receiver, 10000)) << receiver.output;
        EXPECT_EQ("next", readFile(dir / "NEXT.TXT"));
        // Nothing else: neither the silent caller's file nor its temporary file.
        std::string cmd = "test $(ls -A '" + dir.path + "' | wc -l) -eq 1";
        // The one entry is NEXT.TXT; names that begin with a dot are counted as well.
        EXPECT_EQ(0, system(cmd.c_str())) << "a file was left";
    }
    faultSummary("callers that fall silent, before a header and inside a file's data",
                 "receiver gave up on each after its limit, kept nothing of the file, served the "
                 "next sender; with /X it ended 33");
}

TEST_F(PeerTest, TemporaryFilesOfAKilledReceiverGoWhenTheNextMeetsTheirDirectory) {
    makeDirs(dst / "SUB");
    writeFile(dst / "SUB/KEEP.TXT", "kept");
    // What a receiver killed while it gave files their names leaves: a hidden temporary file
    // under its process id, here in the target directory and in a subdirectory.
    pid_t killed = fork();
    if (killed == 0) {
        // The files are made by the product's own function, so their names carry the child's
        // process id just as those of a real receiver would. The kill that follows leaves no
        // chance to remove them.
        for (const std::string& d : {dst.path, dst / "SUB"}) {
            TempFile t;
            osCreateNamedTempFile(open(d.c_str(), O_RDONLY | O_DIRECTORY), &t, 0666);
        }
        raise(SIGKILL);
    }
    // Collecting the child matters: until then its process id would still belong to a zombie, and
    // the files would not be those of a process that is gone.
    ASSERT_EQ(killed, waitpid(killed, nullptr, 0));
    const std::string left = ".skiflink-" + std::to_string(killed) + "-";
    // Counts the names that begin with the killed process's prefix. Searching backwards from
    // position 0 can match only at the very start, so a name that merely contains the prefix is
    // not counted.
    auto leftIn = [&](const std::string& d) {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(d))
            n += e.path().filename().string().rfind(left, 0) == 0;
        return n;
    };
    // Without these two checks the test would pass as well if no temporary file had been made in
    // the first place.
    ASSERT_EQ(1, leftIn(dst.path));
    ASSERT_EQ(1, leftIn(dst / "SUB"));
    connect({"FROM:JOE", dst.path, "/X"});
    // The call in connect has been answered by now, so the receiver has finished its start and the
    // clearing must have been done.
    EXPECT_EQ(0, leftIn(dst.path)) << "the target directory is cleared at start";
    HeaderSpec h;
    h.subdirectory = "SUB";
    h.fileName = "A.TXT";
    h.fileSize = "00000001";
    EXPECT_EQ("003", offer(h));
    EXPECT_EQ(0, sendMessage(session, "a"));
    finish();
    EXPECT_EQ(0, leftIn(dst / "SUB")) << "a subdirectory is cleared when a file arrives in it";
    EXPECT_EQ("a", readFile(dst / "SUB/A.TXT"));
    // Clearing goes by the name of the temporary files, so an ordinary file in the same directory
    // must stay.
    EXPECT_EQ("kept", readFile(dst / "SUB/KEEP.TXT"));
    faultSummary("temporary files left by a killed receiver in the target and a subdirectory",
                 "removed by the next receiver at its start and when a file arrived there");
}

// With /W a sender that breaks off is reported and the receiver waits for the next one, as a
// service must; without it the run ends, as it always has.
TEST_F(PeerTest, WithWABrokenTransferIsReportedAndTheNextSenderIsServed) {
    struct Row {
        const char* what;
        bool hangsUpInAFile;  // else: a message without the protocol's signature
    } rows[] = {
        {"a sender gone in the middle of a file", true},
        {"a message not of the protocol", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        receiver = ws.startReceiver("JACK", {"FROM:JOE", dir.path, "/W"});
        ASSERT_TRUE(startStation(ws.net, 1, SENDER));
        ASSERT_EQ(0, nbCall(0, SENDER, RECEIVER, &session)) << receiver.output;
        std::string shown;
        // Both cases leave the receiver with a session it cannot go on with, but they fail at
        // different points: a hang-up makes a receive fail with x0A, while a foreign signature is
        // found in a message that arrived whole.
        if (r.hangsUpInAFile) {
            HeaderSpec h;
            h.fileName = "PART.BIN";
            h.fileSize = "00100000";
            EXPECT_EQ("003", offer(h));
            EXPECT_EQ(0, sendMessage(session, std::string(20000, 'p')));
            shown = "\n** ERROR ** NETBIOS Receive failed. RC=x0A";
        } else {
            EXPECT_EQ(0, sendMessage(session, controlMessage({.signature = "SOMETHING ELSE"})));
            shown = "\n** ERROR ** Failed communication attempt.";
        }
        // In the first case this is the break itself, after 20000 of 100000 bytes. In the second
        // the receiver has already been given its bad message, and this frees the sender's side.
        nbHangUp(0, session);
        // The error has to be followed directly by the waiting line. Waiting for both also makes
        // sure that the next call finds the receiver listening.
        EXPECT_TRUE(waitForOutput(&receiver, shown + WAITING_LINE, 30000)) << receiver.output;
        // The next sender is served as usual.
        ASSERT_EQ(0, nbCall(0, SENDER, RECEIVER, &session)) << receiver.output;
        HeaderSpec h;
        h.fileName = "NEXT.TXT";
        h.fileSize = "00000004";
        EXPECT_EQ("003", offer(h));
        EXPECT_EQ(0, sendMessage(session, "next"));
        EXPECT_EQ(0, sendMessage(session, controlMessage({.code = "002"})));
        EXPECT_EQ("000", fieldOf(receiveMessage(session).bytes, 20, 5));
        nbHangUp(0, session);
        EXPECT_TRUE(waitForOutput(&receiver, "1 file(s) copied. (4 bytes)", 30000))
            << receiver.output;
        EXPECT_EQ("next", readFile(dir / "NEXT.TXT"));
        // The file that was broken off must not appear under its name, although its header had
        // been accepted.
        EXPECT_FALSE(fileExists(dir / "PART.BIN"));
        pressKey(&receiver);
        EXPECT_EQ(1, waitChild(&receiver, 10000)) << receiver.output;
        // The name is given back so that the next row can register the same station name again.
        nbDeleteName(0, SENDER);
    }
}
