/*
 * Checks the rule that ties an extension record to the plain header beside it. plainFormOf
 * compares a single name with its short alias, and plainFieldsAgree decides on name, directory and
 * size together. The two helpers build both sides from the same kind of arguments, so a table row
 * shows just the difference under test.
 */
#include "protocol/plainAlias.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Starts from zeros, so fields not named here are zero in each row.
FileHeader plainHeader(const char* name, const char* subdirectory, uint32_t size) {
    FileHeader h = {};
    snprintf(h.fileName, sizeof h.fileName, "%s", name);
    snprintf(h.subdirectory, sizeof h.subdirectory, "%s", subdirectory);
    h.fileSize = size;
    return h;
}

// The lengths come from the full strings, not from what snprintf placed in the arrays.
ExtensionRecord fileRecord(const std::string& name, const std::string& directory,
                           uint64_t size) {
    ExtensionRecord r = {};
    r.kind = EXT_FILE_HEADER;
    snprintf(r.name, sizeof r.name, "%s", name.c_str());
    r.nameLength = uint16_t(name.size());
    snprintf(r.directory, sizeof r.directory, "%s", directory.c_str());
    r.directoryLength = uint16_t(directory.size());
    r.size = size;
    return r;
}

}  // namespace

// An alias is the upper-cased start of the name, a tilde and a number from 1, with the extension
// cut to three characters. A longer number shortens the start: "READM~12" still has eight
// characters. A name beyond ASCII may leave nothing before the tilde. A plain name that is no
// alias must match exactly, case included.
TEST(PlainAlias, APlainNameIsTheRealOneOrOneOfItsAliases) {
    struct Row {
        const char* plain;
        const char* real;
        bool agrees;
    } rows[] = {
        {"B.TXT", "B.TXT", true},
        {"README~1.MAR", "README.markdown", true},
        {"READM~12.MAR", "README.markdown", true},
        {"~1.TXT", "\xe6\x97\xa5\xe6\x9c\xac.txt", true},
        {"VICTIM.TXT", "B.TXT", false},
        {"b.txt", "B.TXT", false},
        {"README~1.MAR", "other.markdown", false},
        {"README~0.MAR", "README.markdown", false},
        {"README~.MAR", "README.markdown", false},
        {"README~1.TXT", "README.markdown", false},
    };
    for (const Row& r : rows) EXPECT_EQ(r.agrees, plainFormOf(r.plain, r.real)) << r.plain;
}

TEST(PlainAlias, ARecordIsTakenOnlyBesideThePlainFieldsItWasWrittenWith) {
    std::string deep;
    // Thirty names joined by slashes make 10 + 29 * 11 = 329 characters, more than the plain
    // field's 254. The last slash at or before position 254 is at 252, so the matching row keeps
    // 23 whole names.
    for (int i = 0; i < 30; ++i) deep += (i ? "/" : "") + std::string("directory") + char('a' + i % 26);
    struct Row {
        const char* what;
        FileHeader plain;
        ExtensionRecord record;
        bool agrees;
    } rows[] = {
        {"the same names", plainHeader("B.TXT", "sub/dir", 5), fileRecord("B.TXT", "sub/dir", 5),
         true},
        {"aliases", plainHeader("AVERYL~1.TXT", "SUBDIR~1", 5),
         fileRecord("a very long name.txt", "subdirectory of mine", 5), true},
        {"another name", plainHeader("B.TXT", "", 5), fileRecord("VICTIM.TXT", "", 5), false},
        {"another directory", plainHeader("B.TXT", "", 5), fileRecord("B.TXT", "sub", 5), false},
        {"a directory less", plainHeader("B.TXT", "sub", 5), fileRecord("B.TXT", "", 5), false},
        {"another size", plainHeader("B.TXT", "", 5), fileRecord("B.TXT", "", 6), false},
        {"too large for the plain field", plainHeader("BIG.ISO", "", 0),
         fileRecord("BIG.ISO", "", 1000000000), true},
        {"too large, yet a plain size", plainHeader("BIG.ISO", "", 1000),
         fileRecord("BIG.ISO", "", 1000000000), false},
        {"too deep: the leading names that fit",
         plainHeader("F.TXT", deep.substr(0, deep.rfind('/', 254)).c_str(), 1),
         fileRecord("F.TXT", deep, 1), true},
        {"short of a directory that fits", plainHeader("F.TXT", "directorya", 1),
         fileRecord("F.TXT", "directorya/directoryb", 1), false},
    };
    // A size beyond nine digits must stand as 0 in the plain header, so 1000 beside 1000000000 is
    // refused. Likewise a shortened directory agrees only if the next name would not have fitted.
    for (const Row& r : rows) EXPECT_EQ(r.agrees, plainFieldsAgree(r.plain, r.record)) << r.what;
}
