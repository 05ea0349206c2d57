#include "receiver/targetPrep.h"

#include <gtest/gtest.h>

TEST(TargetPrep, NamesFromThePeerMustStayBelowTheTarget) {
    struct Row {
        const char* fileName;
        const char* subdirectory;
        bool inside;
    } rows[] = {
        {"A.TXT", "", true},
        {"A.TXT", "A\\B", true},
        {"..A", "A..\\...", true},  // dots that are no ".." component
        {"A.TXT", "..\\X", false},
        {"A.TXT", "A\\..", false},
        {"A.TXT", "A/../..", false},
        {"..", "", false},
        {"A.TXT", "\\ROOT", false},
        {"A.TXT", "/ROOT", false},
        {"C:A.TXT", "", false},
        {"A.TXT", "C:\\X", false},
        {"A\\B.TXT", "", false},
        {"A/B.TXT", "", false},
        {"", "", false},
        {"", "A", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.inside, namesStayInside(r.fileName, r.subdirectory))
            << r.fileName << " in " << r.subdirectory;
}

TEST(TargetPrep, FreeSpaceMustExceedTheFileAndTheReserve) {
    struct Row {
        uint64_t available;
        uint32_t size;
        bool suffices;
    } rows[] = {
        {10000, 0, false},
        {10001, 0, true},
        {1010000, 1000000, false},
        {1010001, 1000000, true},
        {0xFFFFFFFFull + 10000, 0xFFFFFFFFu, false},  // no overflow in the sum
        {0xFFFFFFFFull + 10001, 0xFFFFFFFFu, true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.suffices, spaceSuffices(r.available, r.size)) << r.available << " " << r.size;
}
