/*
 * Digests stretches of one temporary file through a single open descriptor and compares each
 * digest with that of the same bytes held in memory, or checks the status alone where no digest
 * can be had.
 */
#include "io/fileDigest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/terminal.h"
#include "support/testDirs.h"

TEST(FileDigest, AStretchOfTheFileWithinItsTimeOrWhyNot) {
    TempDir dir;
    std::string content(100000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 13 + 7);
    writeFile(dir / "f", content);
    // A minute ahead on the same monotonic clock, while a deadline of 0 stands for a time already
    // gone.
    uint64_t later = osMonotonicMs() + 60000;
    struct Row {
        const char* what;
        // The row past the end reaches to 50000 + 50001 = 100001, one byte beyond the file.
        uint64_t offset, length;
        uint64_t deadline;
        int status;
    } rows[] = {
        {"the whole file", 0, 100000, later, FILE_DIGEST_OK},
        {"a stretch inside it", 4096, 50000, later, FILE_DIGEST_OK},
        {"nothing, whatever the time", 100000, 0, 0, FILE_DIGEST_OK},
        {"past its end", 50000, 50001, later, FILE_DIGEST_READ_FAILED},
        {"when the time has passed", 0, 100000, 0, FILE_DIGEST_TOO_SLOW},
    };
    uint8_t buffer[4000];  // not a divisor of the lengths: reads come in uneven pieces
    int fd = open((dir / "f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (const Row& r : rows) {
        Digest d = {};
        EXPECT_EQ(r.status,
                  digestFileStretch(fd, r.offset, r.length, buffer, sizeof buffer, r.deadline, &d))
            << r.what;
        if (r.status != FILE_DIGEST_OK) continue;
        Digest expected = digestOf(content.data() + r.offset, r.length);
        EXPECT_TRUE(sameDigest(expected, d)) << r.what;
    }
    close(fd);
}
