/*
 * Checks the message for each key file status, and that a message too long for its buffer is cut.
 */
#include "driver/keyFileText.h"

#include <gtest/gtest.h>

#include "keyed/keyedStatus.h"

TEST(KeyFileText, NamesTheFileAndTheLineButNoContent) {
    struct Row {
        int status;
        const char* text;
    } rows[] = {
        {KEYED_FILE_MISSING, "Key file /k cannot be read."},
        {KEYED_FILE_OPEN_TO_OTHERS,
         "Key file /k is open to others; make it yours alone (chmod 600)."},
        {KEYED_FILE_FOREIGN_OWNER, "Key file /k belongs to another user."},
        {KEYED_FILE_BAD_LINE, "Key file /k, line 7: not \"ID SECRET\"."},
        {KEYED_FILE_SAME_ID, "Key file /k, line 7: a second key for the same ID."},
        {KEYED_FILE_NO_KEY, "Key file /k holds no key for this peer."},
        {KEYED_FILE_READ_FAILED, "Key file /k cannot be read."},
    };
    for (const Row& r : rows) {
        char out[128];
        keyFileProblemText(r.status, "/k", 7, out, sizeof out);
        EXPECT_STREQ(r.text, out) << r.status;
    }
    // Twelve bytes hold the 11 characters of "Key file /a" and the closing zero, so the path is
    // cut after its first letter.
    char small[12];
    keyFileProblemText(KEYED_FILE_MISSING, "/a/long/path", 0, small, sizeof small);
    EXPECT_STREQ("Key file /a", small);
}
