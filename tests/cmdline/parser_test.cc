/*
 * Runs whole command lines through parseCommandLine and checks the status and the settings it
 * leaves behind. Each case goes through one helper, which resets the global settings, puts the
 * identity into the environment, builds an argv and hands back a copy of the outcome. Rejected
 * lines are held in a table that expects status 2; accepted ones are checked field by field. Cases
 * that name a receive directory use a temporary one, because that directory has to exist.
 */
#include "cmdline/parser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cmdline/settings.h"
#include "driver/console.h"
#include "driver/terminalOutput.h"
#include "support/testDirs.h"

namespace {

// The settings are copied out of the global, which the next parse resets, so one test can hold the
// outcomes of two command lines side by side.
struct Parsed {
    int result;
    Settings s;
};

// A null id removes SKIFLINK_ID from the environment, while an empty one sets it to an empty text;
// the parser treats the two differently. The variable stays as set after the call, so each call
// sets or removes it afresh.
Parsed parse(const char* id, std::vector<std::string> args) {
    resetSettings();
    settings.logEnabled = 0;
    if (id)
        setenv("SKIFLINK_ID", id, 1);
    else
        unsetenv("SKIFLINK_ID");
    // The pointers lead into args, which is this function's own copy and outlives the call. The
    // closing null is left out of the count passed, as for main.
    std::vector<char*> argv = {const_cast<char*>("skiflink")};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Console console;
    int rejection = 0;
    int result =
        parseCommandLine(int(argv.size() - 1), argv.data(), terminalOutput(&console), &rejection);
    return {result, settings};
}

}  // namespace

// Each row expects status 2. Some differ from an accepted line by little: a nine-letter identity
// fails where eight letters pass, /T=x fails where /T=5x passes as 5, and TO:joe fails for JOE
// because a peer may not have the sender's own name in any case.
TEST(Parser, RejectionsFollowTheDecisionTable) {
    TempDir dir;
    std::string d = dir.path;
    // 300 characters, too long for a key file name and for the path of either role.
    std::string nine(300, 'x');
    struct Row {
        const char* id;
        std::vector<std::string> args;
    } rows[] = {
        {nullptr, {"a", "TO:JACK"}},
        {"ABCDEFGHI", {"a", "TO:JACK"}},
        {"JOE", {"FROM:", d}},
        {"JOE", {"from:ABCDEFGHI", d}},
        {"JOE", {"FROM:JACK", d + "/none"}},
        {"JOE", {"a", "JACK"}},
        {"JOE", {"a", "TO:"}},
        {"JOE", {"a", "TO:ABCDEFGHI"}},
        {"JOE", {"a", "TO:JACK", "S"}},
        {"JOE", {"a", "TO:JACK", "/Q"}},
        {"JOE", {"a", "TO:JACK", "/"}},
        {"JOE", {"a", "TO:JACK", "/C"}},
        {"JOE", {"FROM:JACK", d, "/S"}},
        {"JOE", {"FROM:JACK", d, "/T=1"}},
        {"JOE", {"a", "TO:JACK", "/T5"}},
        {"JOE", {"a", "TO:JACK", "/T=x"}},
        {"JOE", {"a", "TO:JACK", "/T=40000"}},
        {"JOE", {"a", "TO:JACK", "/K"}},
        {"JOE", {"FROM:JACK", d, "/K="}},
        {"JOE", {"a", "TO:JACK", "/K=" + nine}},
        {"JOE", {"a", "TO:joe"}},
        {"jack", {"FROM:JACK", d}},
        {"JOE", {nine, "TO:JACK"}},
        {"JOE", {"FROM:JACK", nine}},
    };
    for (const Row& r : rows) EXPECT_EQ(2, parse(r.id, r.args).result) << r.args[0] << " " << r.args[1];
}

// Identities come out in upper case with their suffix, yet the lengths count the identity alone: 3
// for JOE. Options are taken in either case and after a slash or a backslash, and a directory
// given with a trailing slash gets *.* added.
TEST(Parser, SenderSettingsAndNames) {
    TempDir dir;
    Parsed p = parse("joe", {dir.path + "/", "to:Jack", "/b", "\\H", "/Hidden", "/LOG", "/y",
                             "/s", "/T=5x", "/a"});
    ASSERT_EQ(0, p.result);
    EXPECT_EQ(SENDER, p.s.role);
    EXPECT_STREQ("JOE_SKIFMT", p.s.senderName);
    EXPECT_EQ(3, p.s.senderIdLength);
    EXPECT_STREQ("JACK_SKIFRCV", p.s.receiverName);
    EXPECT_EQ(4, p.s.receiverIdLength);
    EXPECT_EQ(1, p.s.adapter);
    EXPECT_TRUE(p.s.beepWhenDone && p.s.hiddenFiles && p.s.systemFiles && p.s.searchSubdirs);
    EXPECT_EQ(5, p.s.retryMinutes);
    EXPECT_EQ(dir.path + "/*.*", p.s.pathArg);
    EXPECT_FALSE(p.s.anySender);
}

// Covers signs and zero in the retry count, which stays 0 without /T. JO may send to joe, so
// identities are compared whole and not by their common start.
TEST(Parser, RetryCountsAndIdentityEdges) {
    struct Row {
        const char* id;
        const char* to;
        const char* option;
        int result;
        int retry;
    } rows[] = {
        {"JOE", "TO:ABCDEFGH", "/T=-3", 0, -3},
        {"JOE", "TO:JACK", "/T=0", 0, 0},
        {"JOE", "TO:JACK", "/t=+7", 0, 7},
        {"JO", "TO:joe", "/B", 0, 0},
        {"", "TO:JACK", "/B", 0, 0},  // an empty identity counts as set
    };
    for (const Row& r : rows) {
        Parsed p = parse(r.id, {"x", r.to, r.option});
        EXPECT_EQ(r.result, p.result) << r.to << r.option;
        EXPECT_EQ(r.retry, p.s.retryMinutes) << r.option;
    }
}

// The star stands alone as the sender's name, without a suffix and with length 1, and the
// directory is kept as given.
TEST(Parser, ReceiverForAnySender) {
    TempDir dir;
    Parsed p = parse("joe", {"From:*", dir.path, "/c", "/R", "/x"});
    ASSERT_EQ(0, p.result);
    EXPECT_EQ(RECEIVER, p.s.role);
    EXPECT_TRUE(p.s.anySender);
    EXPECT_STREQ("*", p.s.senderName);
    EXPECT_EQ(1, p.s.senderIdLength);
    EXPECT_STREQ("JOE_SKIFRCV", p.s.receiverName);
    EXPECT_TRUE(p.s.createSubdirs && p.s.replaceFiles && p.s.exitAfterTransfer);
    EXPECT_EQ(dir.path, p.s.pathArg);
}

// The key file's name keeps its case and its blank, and without /K it is empty.
TEST(Parser, KeyFileOnEitherRole) {
    TempDir dir;
    Parsed sender = parse("JOE", {"x", "TO:JACK", "/k=/etc/skiflink/a b.key"});
    ASSERT_EQ(0, sender.result);
    EXPECT_STREQ("/etc/skiflink/a b.key", sender.s.keyFile);
    Parsed receiver = parse("JACK", {"FROM:*", dir.path, "/K=keys"});
    ASSERT_EQ(0, receiver.result);
    EXPECT_STREQ("keys", receiver.s.keyFile);
    EXPECT_STREQ("", parse("JOE", {"x", "TO:JACK"}).s.keyFile);
}

// Without its colon, FROMJOE is a file to send, and its path is made absolute.
TEST(Parser, TheFirstArgumentDecidesTheRole) {
    Parsed p = parse("JOE", {"FROMJOE", "TO:*"});
    ASSERT_EQ(0, p.result);
    EXPECT_EQ(SENDER, p.s.role);
    EXPECT_STREQ("*_SKIFRCV", p.s.receiverName);  // TO:* is not special
    EXPECT_NE(std::string::npos, std::string(p.s.pathArg).find("/FROMJOE"));
}

// With /F the name is not made absolute, unlike a plain file to send.
TEST(Parser, ListFileNameStaysAsTyped) {
    Parsed p = parse("JOE", {"list.txt", "TO:JACK", "/F"});
    ASSERT_EQ(0, p.result);
    EXPECT_STREQ("list.txt", p.s.pathArg);
}

// Eight letters and the eight of _SKIFRCV make 16 characters, the longest name that can arise
// here.
TEST(Parser, LongestIdentitiesFitTheirNames) {
    TempDir dir;
    Parsed p = parse("ABCDEFGH", {"FROM:IJKLMNOP", dir.path});
    ASSERT_EQ(0, p.result);
    EXPECT_STREQ("ABCDEFGH_SKIFRCV", p.s.receiverName);
    EXPECT_STREQ("IJKLMNOP_SKIFMT", p.s.senderName);
}
