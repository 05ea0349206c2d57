// The user.DOSATTRIB value as bytes, and the attribute word made from it.
#include "platform/dosAttrib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/fileInfo.h"

TEST(DosAttrib, EncodesSambasTextForm) {
    struct Row {
        uint16_t attributes;
        std::string bytes;
    } rows[] = {
        {0x22, std::string("0x22", 5)},  // the zero byte belongs to it
        {0x00, std::string("0x0", 4)},
        {0x27, std::string("0x27", 5)},
        {0xFFFF, std::string("0xffff", 7)},
    };
    for (const Row& r : rows) {
        char out[DOSATTRIB_TEXT_SIZE];
        size_t len = encodeDosAttrib(r.attributes, out, sizeof out);
        EXPECT_EQ(r.bytes, std::string(out, len)) << r.attributes;
    }
    char small[4];
    EXPECT_EQ(0u, encodeDosAttrib(0x22, small, sizeof small));
}

TEST(DosAttrib, WordFromStoredValue) {
    // Samba's binary form 5 as Samba wrote it for hidden and system: empty text, version 5,
    // level 5, valid flags 0x11, attributes 6, creation time.
    const std::string samba5(
        "\0\0\x05\0\x05\0\0\0\x11\0\0\0\x06\0\0\0\xef\xc8\x71\x02\xd0\x91\xdd\x01", 24);
    std::string notValid = samba5;
    notValid[8] = 0x10;  // attributes not marked valid
    struct Row {
        std::string stored;
        uint16_t word;
    } rows[] = {
        {"", ATTR_ARCHIVE},  // nothing stored
        {std::string("0x22", 5), ATTR_HIDDEN | ATTR_ARCHIVE},
        {"0x22", ATTR_HIDDEN | ATTR_ARCHIVE},  // without the zero byte, as Samba also reads it
        {std::string("0X2A", 5), ATTR_HIDDEN | ATTR_ARCHIVE},  // upper case; 0x08 is no file bit
        {std::string("0x4", 4), ATTR_SYSTEM},
        {std::string("0x0", 4), 0},
        {std::string("0x21", 5), ATTR_ARCHIVE},  // read-only comes from the permissions
        {std::string("0x10", 5), 0},             // so does the directory bit
        {samba5, ATTR_HIDDEN | ATTR_SYSTEM},
        {notValid, ATTR_ARCHIVE},
        {samba5.substr(0, 15), ATTR_ARCHIVE},
        {std::string("0x", 3), ATTR_ARCHIVE},
        {std::string("0x2g", 5), ATTR_ARCHIVE},
        {std::string("0x123456789", 12), ATTR_ARCHIVE},  // more than 32 bits
        {"junk", ATTR_ARCHIVE},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.word,
                  attributeWord(S_IFREG | 0644, "f", r.stored.data(), ssize_t(r.stored.size())))
            << r.stored;
    EXPECT_EQ(ATTR_ARCHIVE, attributeWord(S_IFREG | 0644, "f", nullptr, -1));  // getxattr failed
}

TEST(DosAttrib, WordFromModeAndName) {
    struct Row {
        unsigned mode;
        const char* name;
        uint16_t word;
    } rows[] = {
        {S_IFREG | 0644, "plain", ATTR_ARCHIVE},
        {S_IFREG | 0444, "plain", ATTR_READONLY | ATTR_ARCHIVE},
        {S_IFREG | 0466, "plain", ATTR_READONLY | ATTR_ARCHIVE},  // only the owner's bit counts
        {S_IFREG | 0644, ".profile", ATTR_HIDDEN | ATTR_ARCHIVE},
        {S_IFDIR | 0755, "sub", ATTR_DIRECTORY | ATTR_ARCHIVE},
        {S_IFDIR | 0755, ".", ATTR_DIRECTORY | ATTR_ARCHIVE},
        {S_IFDIR | 0755, "..", ATTR_DIRECTORY | ATTR_ARCHIVE},
        {S_IFDIR | 0755, "...", ATTR_HIDDEN | ATTR_DIRECTORY | ATTR_ARCHIVE},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.word, attributeWord(r.mode, r.name, nullptr, 0)) << r.name;
}
