#include "receiver/targetPrep.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "protocol/statusText.h"
#include "platform/terminal.h"
#include "support/testDirs.h"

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

TEST(TargetPrep, ASpaceAnswerStandsOnlyWhileFreshAndAmple) {
    constexpr uint64_t MIB = uint64_t(1) << 20;
    SpaceAnswer answer = {true, 1000 * MIB, 100 * MIB, 5000, "/data/in"};
    struct Row {
        const char* what;
        const char* directory;
        uint64_t nowMs;
        uint64_t size;
        bool known;
        bool serves;
    } rows[] = {
        {"fresh, ample", "/data/in", 5999, 4096, true, true},
        {"a second old", "/data/in", 6000, 4096, true, false},
        {"clock behind the answer", "/data/in", 4999, 4096, true, false},
        {"another directory", "/data/out", 5500, 4096, true, false},
        {"no answer", "/data/in", 5500, 4096, false, false},
        // 1000 MiB free, 100 promised: a file may take what leaves 256 MiB and the reserve.
        {"just within", "/data/in", 5500, uint32_t(644 * MIB - 10001), true, true},
        {"just beyond", "/data/in", 5500, uint32_t(644 * MIB - 10000), true, false},
        // Sizes whose sum with the rest would wrap in 64 bits.
        {"the largest size", "/data/in", 5500, UINT64_MAX, true, false},
        {"a sum that wraps to 0", "/data/in", 5500, 0 - (356 * MIB + 10000), true, false},
        {"a sum that wraps below the room", "/data/in", 5500, 0 - 356 * MIB, true, false},
    };
    for (const Row& r : rows) {
        answer.known = r.known;
        EXPECT_EQ(r.serves, spaceAnswerServes(answer, r.directory, r.nowMs, r.size)) << r.what;
    }
}

TEST(TargetPrep, TheLargestSizeIsRefusedForSpaceEvenAfterAFreshAnswer) {
    char directory[] = "/tmp";
    SpaceAnswer answer = {true, UINT64_MAX - 1, 0, osMonotonicMs(), "/tmp"};
    EXPECT_FALSE(hasFreeSpace(&answer, directory, UINT64_MAX));
    EXPECT_FALSE(hasFreeSpace(&answer, directory, UINT64_MAX));
}

// A subdirectory whose stored attributes mark it hidden or system takes files only from a
// receiver that takes such files (/H, /Y), with /C or without: to the original system it is no
// directory that exists, nor one that can be made. Only the innermost one counts, and one above
// it only where a directory is to be made below it.
TEST(TargetPrep, SubdirectoriesMarkedHiddenOrSystemTakeFilesOnlyWithHOrY) {
    struct Row {
        const char* what;
        const char* marked;  // "0x12" in text, as the stored attributes of SUB
        const char* subdirectory;
        bool create;
        bool hidden;
        bool system;
        int status;
    } rows[] = {
        {"hidden", "0x12", "SUB", false, false, false, 7},
        {"hidden, with /C", "0x12", "SUB", true, false, false, 7},
        {"hidden, with /H", "0x12", "SUB", false, true, false, 3},
        {"hidden, with /C and /Y", "0x12", "SUB", true, false, true, 7},
        {"system", "0x14", "SUB", false, false, false, 7},
        {"system, with /C", "0x14", "SUB", true, false, false, 7},
        {"system, with /Y", "0x14", "SUB", false, false, true, 3},
        {"both, with /H", "0x16", "SUB", false, true, false, 7},
        {"both, with /H and /Y", "0x16", "SUB", false, true, true, 3},
        {"archive alone", "0x30", "SUB", false, false, false, 3},
        {"hidden above one that stands", "0x12", "SUB/IN", false, false, false, 3},
        {"hidden above one to be made", "0x12", "SUB/NEW", true, false, false, 7},
        {"hidden above one to be made, with /H", "0x12", "SUB/NEW", true, true, false, 3},
    };
    for (const Row& r : rows) {
        TempDir target;
        makeDirs(target / "SUB/IN");
        if (setxattr((target / "SUB").c_str(), "user.DOSATTRIB", r.marked, 5, 0) != 0)
            GTEST_SKIP() << "no user extended attributes here";
        TargetOptions options = {};
        copyText(options.directory, sizeof options.directory, target.path.c_str());
        options.createSubdirs = r.create;
        options.hiddenFiles = r.hidden;
        options.systemFiles = r.system;
        TargetDirectory directory;
        directory.options = &options;
        Offer offer = {};
        copyText(offer.name, sizeof offer.name, "F.TXT");
        copyText(offer.directory, sizeof offer.directory, r.subdirectory);
        TargetFile file = {};
        int status = prepareTarget(&directory, offer, false, &file);
        EXPECT_EQ(r.status, status) << r.what;
        if (status == ST_FILE_COPIED) discardTarget(&file);
        closeTargetDirectory(&directory);
        // Nothing is made below a directory that takes no files.
        if (std::string(r.subdirectory) == "SUB/NEW") {
            EXPECT_EQ(status == ST_FILE_COPIED, fileExists(target / "SUB/NEW")) << r.what;
        }
    }
}

namespace {

// A process that has ended and been reaped: its id names no process for a while.
pid_t endedProcess() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace

// A directory is listed for dead temporary files once a transfer, and what the listing found
// still holds when the transfer comes back to it after another directory: a partial file kept
// there is looked for every time, a dead receiver's file is gone, and a directory the transfer
// made holds nothing to look for.
TEST(TargetPrep, WhatADirectoryHoldsOfReceiversIsKnownEachTimeItComesBack) {
    const std::string dead = ".skiflink-" + std::to_string(endedProcess()) + "-abc123";
    const std::string partial = ".skiflink-partial-0123456789abcdef";
    struct Row {
        const char* what;
        const char* left;  // in SUB before the transfer, or null for a SUB it makes
        bool mayHoldPartial;
    } rows[] = {
        {"a dead receiver's temporary file", dead.c_str(), false},
        {"a partial file", partial.c_str(), true},
        {"nothing of a receiver's", "KEEP.TXT", false},
        {"a directory made by the transfer", nullptr, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir target;
        makeDirs(target / "OTHER");
        if (r.left) {
            makeDirs(target / "SUB");
            writeFile(target / "SUB/" + r.left, "x");
        }
        TargetOptions options = {};
        copyText(options.directory, sizeof options.directory, target.path.c_str());
        options.createSubdirs = true;
        TargetDirectory directory;
        directory.options = &options;
        for (const char* sub : {"SUB", "OTHER", "SUB", "OTHER", "SUB"}) {
            Offer offer = {};
            copyText(offer.name, sizeof offer.name, "F.TXT");
            copyText(offer.directory, sizeof offer.directory, sub);
            TargetFile file = {};
            ASSERT_EQ(ST_FILE_COPIED, prepareTarget(&directory, offer, false, &file));
            if (std::string(sub) == "SUB") {
                EXPECT_EQ(r.mayHoldPartial, file.mayHoldPartial);
            }
            EXPECT_FALSE(fileExists(target / "SUB/" + dead));
            discardTarget(&file);
        }
        closeTargetDirectory(&directory);
        if (r.left && r.left != dead) {
            EXPECT_TRUE(fileExists(target / "SUB/" + r.left));
        }
    }
}
