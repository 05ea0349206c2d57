/*
 * Checks the note that records how much of a partly received file is held, and the hidden name
 * derived from the file's name. One hand-written note in hex serves as the reference for encoding
 * and decoding, and damaged copies of it must be refused. Numbers stand with their highest byte
 * first.
 */
#include "receiver/partialNote.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nbt/hexBytes.h"

namespace {

// The note of "big.img", 1 GiB last written at 1700000000.123456789, of which 512 MiB are
// held, the last chunk's digest 00 01 .. 0f.
const std::string NOTE =
    "01"
    "0000000040000000"
    "000000006553f100"
    "075bcd15"
    "0000000020000000"
    "000102030405060708090a0b0c0d0e0f"
    "0007"
    "6269672e696d67";

// The same values as in NOTE: 1 << 30 is 0x40000000, and 512 << 20 is 0x20000000.
PartialNote bigImage() {
    PartialNote n = {};
    n.fileSize = 1ull << 30;
    n.modifiedSeconds = 1700000000;
    n.modifiedNanoseconds = 123456789;
    n.held = 512ull << 20;
    for (size_t i = 0; i < DIGEST_SIZE; ++i) n.lastChunk.bytes[i] = uint8_t(i);
    strcpy(n.name, "big.img");
    return n;
}

}  // namespace

TEST(PartialNote, IsWrittenAndReadByteForByte) {
    std::vector<uint8_t> wire = bytes(NOTE);
    uint8_t out[PARTIAL_NOTE_MAX];
    size_t used = 0;
    ASSERT_EQ(NOTE_OK, encodePartialNote(bigImage(), out, sizeof out, &used));
    EXPECT_EQ(wire, std::vector<uint8_t>(out, out + used));
    PartialNote n;
    ASSERT_EQ(NOTE_OK, decodePartialNote(wire.data(), wire.size(), &n));
    PartialNote expected = bigImage();
    EXPECT_EQ(expected.fileSize, n.fileSize);
    EXPECT_EQ(expected.modifiedSeconds, n.modifiedSeconds);
    EXPECT_EQ(expected.modifiedNanoseconds, n.modifiedNanoseconds);
    EXPECT_EQ(expected.held, n.held);
    EXPECT_TRUE(sameDigest(expected.lastChunk, n.lastChunk));
    EXPECT_STREQ("big.img", n.name);
    // Each shorter prefix is refused, the empty one included, so a note cut off while being
    // written cannot pass as whole.
    for (size_t len = 0; len < wire.size(); ++len)
        EXPECT_EQ(NOTE_BAD, decodePartialNote(wire.data(), len, &n)) << len;
    // The longest name fits the largest note.
    PartialNote longest = bigImage();
    // The fields before the name take 1 + 8 + 8 + 4 + 8 + 16 + 2 = 47 bytes; 255 more for the name
    // make 302, which must equal PARTIAL_NOTE_MAX.
    memset(longest.name, 'n', 255);
    longest.name[255] = 0;
    EXPECT_EQ(NOTE_OK, encodePartialNote(longest, out, sizeof out, &used));
    EXPECT_EQ(PARTIAL_NOTE_MAX, used);
}

TEST(PartialNote, NotesThatAreNotWholeAreNeverTaken) {
    std::vector<uint8_t> good = bytes(NOTE);
    auto changed = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> b = good;
        b[at] = value;
        return b;
    };
    // The stored name length remains 7, so the extra byte belongs to no field.
    std::vector<uint8_t> longer = good;
    longer.push_back('x');
    // Drops 18 hex digits, that is the two length bytes and the seven of "big.img", and appends a
    // length of zero.
    std::vector<uint8_t> noName = bytes(NOTE.substr(0, NOTE.size() - 18) + "0000");
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"another version", changed(0, 2)},
        {"a byte beyond its name", longer},
        {"a zero byte in the name", changed(good.size() - 3, 0)},
        {"no name", noName},
    };
    for (const Row& r : rows) {
        PartialNote n;
        EXPECT_EQ(NOTE_BAD, decodePartialNote(r.bytes.data(), r.bytes.size(), &n)) << r.what;
    }
}

// The name is a fixed prefix of 18 characters followed by lower-case hex digits that depend on the
// file name. It must come out the same on each call, or a later run could not find the note again.
TEST(PartialNote, TheNameIsHiddenOnePerFileNameAndNeverATemporaryFilesForm) {
    char a[PARTIAL_NAME_SIZE];
    char b[PARTIAL_NAME_SIZE];
    partialNameOf("big.img", a);
    partialNameOf("big.img2", b);
    EXPECT_EQ(std::string(".skiflink-partial-"), std::string(a, 18));
    // The text fills the buffer exactly, leaving one byte for the zero.
    EXPECT_EQ(PARTIAL_NAME_SIZE - 1, strlen(a));
    EXPECT_EQ(std::string::npos, std::string(a + 18).find_first_not_of("0123456789abcdef"));
    EXPECT_STRNE(a, b);
    partialNameOf("big.img", b);
    EXPECT_STREQ(a, b);
}
