// The secrets "--keygen" prints.
#include "keyed/secretText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "keyed/keyedStatus.h"

TEST(SecretText, Base32InGroupsOfFour) {
    struct Row {
        uint8_t fill;
        const char* text;
    } rows[] = {
        {0x00, "AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA"},
        {0xFF, "7777-7777-7777-7777-7777-7777-7777-7777"},
    };
    // Each character carries five bits, and 32 of them make 160: all zeros is value 0, "A", and
    // all ones is 31, "7".
    for (const Row& r : rows) {
        uint8_t random[SECRET_RANDOM_BYTES];
        memset(random, r.fill, sizeof random);
        char text[SECRET_TEXT_SIZE];
        formatSecret(random, text);
        EXPECT_STREQ(r.text, text);
    }
    // RFC 4648's own example, "foobar", where the groups begin.
    uint8_t random[SECRET_RANDOM_BYTES] = {'f', 'o', 'o', 'b', 'a', 'r'};
    char text[SECRET_TEXT_SIZE];
    formatSecret(random, text);
    // Six bytes are 48 bits: nine characters take 45, and the tenth takes the last three, 010,
    // with two zero bits of the next byte, giving 01000, "I".
    EXPECT_EQ("MZXW-6YTB-OI", std::string(text, 12));
}

TEST(SecretText, FreshSecretsDiffer) {
    char a[SECRET_TEXT_SIZE], b[SECRET_TEXT_SIZE];
    ASSERT_EQ(KEYED_OK, generateSecret(a));
    ASSERT_EQ(KEYED_OK, generateSecret(b));
    EXPECT_STRNE(a, b);
    // regex_match covers the whole text, so nothing may follow the eighth group.
    EXPECT_TRUE(std::regex_match(a, std::regex("([A-Z2-7]{4}-){7}[A-Z2-7]{4}"))) << a;
}
