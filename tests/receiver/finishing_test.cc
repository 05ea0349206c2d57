// The finishing ring: which files being finished a new header must wait for.
#include "receiver/finishing.h"

#include <gtest/gtest.h>

#include <memory>

#include "cmdline/text.h"

// Only a file that may end under the same name in the same directory holds the next one back; a
// file in another directory goes on being finished beside it.
TEST(Finishing, ANewFileWaitsOnlyForOneThatMayMeetItsName) {
    struct Case {
        const char* finishingDirectory;
        const char* finishingName;
        const char* directory;
        const char* name;
        bool waits;
    };
    const Case cases[] = {
        {"", "A.TXT", "", "a.txt", true},
        {"", "A.TXT", "", "B.TXT", false},
        {"D1", "F.DAT", "D1", "F.DAT", true},
        {"D1", "F.DAT", "D2", "F.DAT", false},
        {"D1", "F.DAT", "d1", "f.dat", true},
        {"D1", "F.DAT", "D1/D2", "F.DAT", false},
        {"D1/D2", "F.DAT", "D1/D2.", "F.DAT", true},
        {"D1/D2", "F.DAT", "D1/D3", "F.DAT", false},
        {"", "F.DAT", "D1", "F.DAT", false},
        {"Ärger", "F", "Ürger", "F", true},  // beyond ASCII a name may fold in ways of its own
        {"a\\b", "F", "a/b", "F", false},    // a "\" is part of a name
    };
    auto finishing = std::make_unique<FinishingFiles>();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.finishingDirectory) + "/" + c.finishingName + " " + c.directory +
                     "/" + c.name);
        *finishing = {};
        FinishingFile& f = finishing->slots[0];
        copyText(f.offer.directory, sizeof f.offer.directory, c.finishingDirectory);
        copyText(f.target.name, sizeof f.target.name, c.finishingName);
        EXPECT_FALSE(finishingMayMatter(*finishing, c.name, c.directory));
        finishing->handed = 1;
        EXPECT_EQ(c.waits, finishingMayMatter(*finishing, c.name, c.directory));
        finishing->reported = 1;
        EXPECT_FALSE(finishingMayMatter(*finishing, c.name, c.directory));
    }
}
