/*
 * Checks that statusText maps a code to its exact message, odd spacing included, and falls back to
 * one common text.
 */
#include "protocol/statusText.h"

#include <gtest/gtest.h>

// 0x100 + 3 is 259, whose low byte 3 selects the text.
TEST(StatusText, KnownCodesGiveTheirTexts) {
    struct Row {
        int code;
        const char* text;
    } rows[] = {
        {0, "Success"},
        {12, "The SKIFLINK_ID already  exists on the network."},
        {35, "NETBIOS Reset failed.  Make sure adapter is operational."},
        {38, "Environment variable SKIFLINK_ID not found."},
        {39, "A Severe Error occured on this machine."},
        {46, "SKIFLINK_ID is too long. 8 characters maximum."},
        {48, "Unable to open the file on RECEIVER."},
        {0x100 + 3, "File copied"},  // only the low 8 bits count
    };
    for (const Row& r : rows) EXPECT_STREQ(r.text, statusText(r.code)) << r.code;
}

// The low 8 bits of -1 are 255, so both codes lead to the same entry.
TEST(StatusText, CodesWithoutTextGiveUnknown) {
    for (int code : {21, 22, 49, 255, -1})
        EXPECT_STREQ("Unknown Error Message", statusText(code)) << code;
}
