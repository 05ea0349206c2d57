// The key file's lines, the choice of a peer's secret, and the loader's refusals.
#include "keyed/keyFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "keyed/keyedStatus.h"
#include "platform/scratch.h"

namespace {

struct Picked {
    int status;
    std::string secret;
};

Picked pick(const std::string& text, const std::string& peer) {
    Secret s;
    int rc = pickSecret(text.data(), text.size(), peer.data(), peer.size(), &s);
    // Copied before the wipe below, and only on success, so a refused pick does not read the bytes
    // of s.
    Picked p{rc, rc == KEYED_OK ? std::string(reinterpret_cast<char*>(s.bytes), s.length) : ""};
    wipeSecret(&s);
    return p;
}

}  // namespace

TEST(KeyFile, PicksThePeersOwnLineElseTheStar) {
    const std::string file =
        "# pairs of this workstation\n"
        "\n"
        "*     fallback secret\n"
        "joe   ABCD-EFGH\n"
        "  JACK\tpass phrase with  blanks \t\r\n"
        "   # an indented comment\n"
        "LONGNAME x";
    // The star comes first in the file, yet JOE gets the line of its own. IDs match in either case
    // but only as a whole, so JO falls to the star. Blanks inside a secret stay, those at its end
    // go along with the tab and the CR, and the last line needs no newline.
    struct Row {
        const char* peer;
        Picked expected;
    } rows[] = {
        {"JOE", {KEYED_OK, "ABCD-EFGH"}},
        {"joe", {KEYED_OK, "ABCD-EFGH"}},
        {"Jack", {KEYED_OK, "pass phrase with  blanks"}},
        {"LONGNAME", {KEYED_OK, "x"}},
        {"JIM", {KEYED_OK, "fallback secret"}},
        {"JO", {KEYED_OK, "fallback secret"}},
    };
    for (const Row& r : rows) {
        Picked p = pick(file, r.peer);
        EXPECT_EQ(r.expected.status, p.status) << r.peer;
        EXPECT_EQ(r.expected.secret, p.secret) << r.peer;
    }
    EXPECT_EQ(KEYED_FILE_NO_KEY, pick("JOE one\n", "JACK").status);
}

TEST(KeyFile, RefusesWhatIsNotAKeyLineWithItsNumber) {
    struct Row {
        // A std::string can hold a zero byte, but the row with one has to give its length, 8, or
        // the literal would end at the zero. The control character's row is split in two because
        // \x01c would be read as one escape.
        std::string text;
        int status;
        unsigned line;
    } rows[] = {
        {"JOE\n", KEYED_FILE_BAD_LINE, 1},               // no secret
        {"# c\nJOE   \t \r\n", KEYED_FILE_BAD_LINE, 2},  // only blanks after the ID
        {"NINECHARS secret\n", KEYED_FILE_BAD_LINE, 1},  // ID too long
        {"JOE se\x01"
         "cret\n",
         KEYED_FILE_BAD_LINE, 1},                                // a control character
        {std::string("JOE a\0b\n", 8), KEYED_FILE_BAD_LINE, 1},  // a zero byte
        {"JOE " + std::string(SECRET_MAX + 1, 's'), KEYED_FILE_BAD_LINE, 1},
        {"JOE one\n\njoe two\n", KEYED_FILE_SAME_ID, 3},
        {"* one\n* two\n", KEYED_FILE_SAME_ID, 2},
        {"", KEYED_FILE_NO_KEY, 0},
        {"# only\n\n  \n", KEYED_FILE_NO_KEY, 0},
    };
    for (const Row& r : rows) {
        unsigned line = 0;
        EXPECT_EQ(r.status, checkKeyFile(r.text.data(), r.text.size(), &line)) << r.text;
        EXPECT_EQ(r.line, line) << r.text;
        // A pick judges the whole file, not just the line it needs: a second JOE line refuses it
        // though the first holds a secret.
        EXPECT_EQ(r.status, pick(r.text, "JOE").status) << r.text;
    }
    unsigned line = 0;
    std::string longest = "JOE " + std::string(SECRET_MAX, 's');
    EXPECT_EQ(KEYED_OK, checkKeyFile(longest.data(), longest.size(), &line));
}

class KeyFileLoad : public ScratchDir {
   protected:
    // The mode is set after the file is made, so the umask has no say in it. A failed ASSERT_EQ
    // leaves this helper only, and the calling test goes on.
    void write(const std::string& name, const std::string& text, mode_t mode) {
        makeFile(name, text);
        ASSERT_EQ(0, chmod(path(name).c_str(), mode));
    }
};

TEST_F(KeyFileLoad, OnlyAFileOfItsOwnerAloneIsRead) {
    write("ok", "JOE secret\n", 0600);
    write("readonly", "JOE secret\n", 0400);
    write("groupRead", "JOE secret\n", 0640);
    write("othersRead", "JOE secret\n", 0604);
    write("groupWrite", "JOE secret\n", 0620);
    write("groupExecute", "JOE secret\n", 0610);
    write("bad", "JOE\n", 0600);
    // A single comment one byte over the limit, so its size is the only ground for refusal.
    write("large", std::string(KEY_FILE_MAX + 1, '#'), 0600);
    ASSERT_EQ(0, mkdir(path("dir").c_str(), 0700));
    ASSERT_EQ(0, symlink(path("ok").c_str(), path("link").c_str()));
    struct Row {
        const char* name;
        int status;
    } rows[] = {
        {"ok", KEYED_OK},
        {"readonly", KEYED_OK},
        {"link", KEYED_OK},  // the file it names is the one checked
        {"groupRead", KEYED_FILE_OPEN_TO_OTHERS},
        {"othersRead", KEYED_FILE_OPEN_TO_OTHERS},
        {"groupWrite", KEYED_FILE_OPEN_TO_OTHERS},
        {"groupExecute", KEYED_FILE_OPEN_TO_OTHERS},
        {"bad", KEYED_FILE_BAD_LINE},
        {"large", KEYED_FILE_TOO_LARGE},
        {"dir", KEYED_FILE_NOT_PLAIN},
        {"missing", KEYED_FILE_MISSING},
    };
    KeyFileText* file = new KeyFileText;
    for (const Row& r : rows) {
        unsigned line = 0;
        EXPECT_EQ(r.status, loadKeyFile(path(r.name).c_str(), file, &line)) << r.name;
        if (r.status == KEYED_OK) {
            EXPECT_EQ("JOE secret\n", std::string(file->bytes, file->length));
        } else {
            // The rows share one object, which held a secret after the "link" row, so the zeros
            // must have been written by a load that was refused.
            EXPECT_EQ(0u, file->length) << r.name;
            EXPECT_EQ(std::string(64, '\0'), std::string(file->bytes, 64)) << r.name;
        }
    }
    delete file;
}

TEST_F(KeyFileLoad, AFileOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    // With mode 0600 the permissions give no cause for refusal, which leaves the owner.
    write("theirs", "JOE secret\n", 0600);
    ASSERT_EQ(0, chown(path("theirs").c_str(), 65534, 65534));
    KeyFileText* file = new KeyFileText;
    unsigned line = 0;
    EXPECT_EQ(KEYED_FILE_FOREIGN_OWNER, loadKeyFile(path("theirs").c_str(), file, &line));
    delete file;
}
