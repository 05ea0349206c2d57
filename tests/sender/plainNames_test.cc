#include "sender/plainNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Plain {
    int status;
    std::string directory;
    std::string name;
    bool aliased;
};

Plain plainOf(PlainNames* names, const std::string& directory, const std::string& name) {
    char plainDirectory[SUBDIRECTORY_MAX + 1];
    char plainName[FILE_NAME_MAX + 1];
    bool aliased = false;
    int status =
        plainNamesOf(names, directory.c_str(), name.c_str(), plainDirectory, plainName, &aliased);
    return {status, plainDirectory, plainName, aliased};
}

// A file of the transfer, in the order sent, and the plain names it must get.
struct Row {
    const char* directory;
    const char* name;
    Plain plain;
};

template <size_t N>
void expectPlainNames(PlainNames* names, const Row (&rows)[N]) {
    for (const Row& r : rows) {
        Plain p = plainOf(names, r.directory, r.name);
        std::string where = std::string(r.directory) + "/" + r.name;
        EXPECT_EQ(r.plain.status, p.status) << where;
        EXPECT_EQ(r.plain.directory, p.directory) << where;
        EXPECT_EQ(r.plain.name, p.name) << where;
        EXPECT_EQ(r.plain.aliased, p.aliased) << where;
    }
}

}  // namespace

TEST(PlainNames, AliasesKeepWhatTheyCanOfTheName) {
    struct Row {
        const char* name;
        unsigned n;
        const char* alias;
    } rows[] = {
        {"README.markdown", 1, "README~1.MAR"},
        {"a very long file name.txt", 2, "AVERYL~2.TXT"},
        {"archive.tar.gz", 1, "ARCHIV~1.GZ"},
        {".bashrc_history", 1, "BASHRC~1"},
        {"noextension_but_long", 10, "NOEXT~10"},
        {"back\\slash:colon.c", 1, "BACKSL~1.C"},
        {"\xe6\x97\xa5\xe6\x9c\xac.txt", 1, "~1.TXT"},
        {"x", 1234567, "~1234567"},
    };
    for (const Row& r : rows) {
        std::string alias = aliasOf(r.name, r.n);
        EXPECT_EQ(r.alias, alias) << r.name;
        EXPECT_TRUE(fitsPlainField(alias)) << alias;
    }
}

TEST(PlainNames, NamesThatFitStayAndOthersGetAliasesUniqueInTheirDirectory) {
    PlainNames names;
    std::string longDirectory = std::string(300, 'd') + "/x";
    const Row rows[] = {
        {"", "SHORT.TXT", {PLAIN_OK, "", "SHORT.TXT", false}},
        {"", "a long name one.txt", {PLAIN_OK, "", "ALONGN~1.TXT", true}},
        {"", "a long name two.txt", {PLAIN_OK, "", "ALONGN~2.TXT", true}},
        // The same file again: the same alias, not a third one.
        {"", "a long name one.txt", {PLAIN_OK, "", "ALONGN~1.TXT", true}},
        // A real name that an alias took already gets one of its own.
        {"", "ALONGN~2.TXT", {PLAIN_OK, "", "ALONGN~3.TXT", true}},
        // Another directory has names of its own.
        {"sub", "a long name one.txt", {PLAIN_OK, "sub", "ALONGN~1.TXT", true}},
        // A directory that fits keeps even its long names, as it always could.
        {"a rather long directory", "F.C", {PLAIN_OK, "a rather long directory", "F.C", false}},
        {"a rather long directory", "G.C", {PLAIN_OK, "a rather long directory", "G.C", false}},
        // A name the plain field would read as a separator or a drive.
        {"back\\slash", "a:b", {PLAIN_OK, "BACKSL~1", "AB~1", true}},
        // Too long as it is: its long components get aliases, the same ones for every file.
        {longDirectory.c_str(), "F.C", {PLAIN_OK, "DDDDDD~1/x", "F.C", true}},
        {longDirectory.c_str(), "G.C", {PLAIN_OK, "DDDDDD~1/x", "G.C", true}},
    };
    expectPlainNames(&names, rows);
}

// A plain receiver compares names without regard to case (DOS and OS/2 file systems), so names
// in one directory, aliases, real names and directories alike, differ in more than case.
TEST(PlainNames, NamesInADirectoryDifferInMoreThanCase) {
    PlainNames names;
    const Row rows[] = {
        {"", "README.markdown", {PLAIN_OK, "", "README~1.MAR", true}},
        // A real name that an alias took already, in another case.
        {"", "readme~1.mar", {PLAIN_OK, "", "README~2.MAR", true}},
        // Two real names that differ only in case: the second gets an alias, for good.
        {"", "Notes.txt", {PLAIN_OK, "", "Notes.txt", false}},
        {"", "NOTES.TXT", {PLAIN_OK, "", "NOTES~1.TXT", true}},
        {"", "Notes.txt", {PLAIN_OK, "", "Notes.txt", false}},
        {"", "NOTES.TXT", {PLAIN_OK, "", "NOTES~1.TXT", true}},
        // A real alias-like name first: the alias made later steps past it.
        {"", "notes~2.txt", {PLAIN_OK, "", "notes~2.txt", false}},
        {"", "notes.TXT", {PLAIN_OK, "", "NOTES~3.TXT", true}},
        // Directories share their parent's names with its files.
        {"Src", "A.C", {PLAIN_OK, "Src", "A.C", false}},
        {"src", "A.C", {PLAIN_OK, "SRC~1", "A.C", true}},
        {"", "SRC", {PLAIN_OK, "", "SRC~2", true}},
        {"Src/Lib", "x.c", {PLAIN_OK, "Src/Lib", "x.c", false}},
        {"src/lib", "x.c", {PLAIN_OK, "SRC~1/lib", "x.c", true}},
        // Another directory has names of its own, whatever their case.
        {"Src", "notes.txt", {PLAIN_OK, "Src", "notes.txt", false}},
    };
    expectPlainNames(&names, rows);
}

TEST(PlainNames, ADirectoryTooDeepEvenWithAliasesDoesNotFit) {
    PlainNames names;
    std::string deep;
    for (int i = 0; i < 40; ++i) deep += (i ? "/" : "") + std::string("level") + std::to_string(i);
    EXPECT_EQ(PLAIN_OK, plainOf(&names, deep.substr(0, 200), "F").status);
    EXPECT_EQ(PLAIN_TOO_DEEP, plainOf(&names, deep, "F").status);
    std::string manyLong;
    for (int i = 0; i < 30; ++i) manyLong += (i ? "/" : "") + std::string(40, 'a' + i % 26);
    EXPECT_EQ(PLAIN_TOO_DEEP, plainOf(&names, manyLong, "F").status);
    // Without remembering, for an extended receiver: the same form, nothing kept.
    Plain p = plainOf(nullptr, "", "a long name one.txt");
    EXPECT_EQ("ALONGN~1.TXT", p.name);
}
