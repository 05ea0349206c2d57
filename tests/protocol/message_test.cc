/*
 * Pins down, byte by byte, the fixed-offset text block in which a file header, an end message or a
 * reply travels. Most tests fill a block with stray 0xAA bytes, let a writer or memcpy place
 * fields in it, and then check the raw bytes or hand the block to the readers. Expected offsets
 * and texts are spelled out instead of being taken from the writer, so a writer and a reader that
 * drift together still fail. Later tests cover the round trip through decodeFileHeader and fields
 * that lack their terminating zero.
 */
#include "protocol/message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The block as it comes from the heap: not cleared, so stray bytes must not matter.
std::vector<uint8_t> dirtyBlock() {
    return std::vector<uint8_t>(20000, 0xAA);
}

// Stops at the first zero or at width, whichever comes first. On a dirty block a missing
// terminator therefore shows up as trailing 0xAA bytes in the text and fails the comparison.
std::string fieldText(const std::vector<uint8_t>& block, size_t offset, size_t width) {
    const char* p = reinterpret_cast<const char*>(block.data() + offset);
    return std::string(p, strnlen(p, width));
}

// DOS packing: the year counts from 1980, so 19 is 1999, with the month in four bits and the day
// in five.
constexpr uint16_t DATE_1999_12_31 = (19 << 9) | (12 << 5) | 31;
// DOS time has five bits for seconds and counts them in twos, so 29 stands for 58 seconds.
constexpr uint16_t TIME_13_45_58 = (13 << 11) | (45 << 5) | 29;

}  // namespace

TEST(Message, FileHeaderFieldsStandAtTheirOffsets) {
    struct Row {
        const char* subdirectory;
        uint32_t size;
        // Sizes are padded with zeros to eight digits, yet a ninth digit is kept: 20001 gives
        // "00020001" and 123456789 stays whole. Nine digits and the zero fill the ten-byte field.
        const char* sizeText;
    } rows[] = {
        {"", 0, "00000000"},
        {"A\\B", 20001, "00020001"},
        {"LIB", 123456789, "123456789"},
        {"X", 999999999, "999999999"},
    };
    for (const Row& r : rows) {
        auto block = dirtyBlock();
        HeaderFields f = {"REPORT.TXT", r.subdirectory, r.size, DATE_1999_12_31, TIME_13_45_58, 34};
        ASSERT_EQ(HEADER_OK, writeFileHeader(block.data(), f));
        // The signature has 18 characters, so comparing 19 bytes includes its terminating zero.
        EXPECT_EQ(0, memcmp(block.data(), "SKIFLINK Ver. 1.00\0", 19));
        EXPECT_EQ(0, memcmp(block.data() + 20, "001\0", 4));
        EXPECT_EQ("REPORT.TXT", fieldText(block, 25, 15));
        EXPECT_EQ(r.subdirectory, fieldText(block, 40, 255));
        EXPECT_EQ(0, block[40 + strlen(r.subdirectory)]);
        EXPECT_EQ(r.sizeText, fieldText(block, 295, 10));
        const char* stamp[] = {"00000031", "00000012", "00000019",
                               "00000013", "00000045", "00000029"};
        // Six ten-byte fields from offset 305: day, month, year since 1980, hour, minute and the
        // count of two-second units. The last therefore reads 29, not 58.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(stamp[i], fieldText(block, 305 + 10 * i, 10)) << i;
        EXPECT_EQ("00000034", fieldText(block, 365, 10));
        // Eight digits from 365 put the zero at 373. The field ends at 374, which makes 375 the
        // first byte beyond the header.
        EXPECT_EQ(0, block[373]);
        EXPECT_EQ(0xAA, block[375]);  // nothing is written past the header
    }
}

TEST(Message, ValuesThatDoNotFitAreRefusedAndNothingIsWritten) {
    std::string longDir(255, 'D');
    struct Row {
        const char* name;
        const char* subdirectory;
        uint32_t size;
        int status;
    } rows[] = {
        {"ABCDEFGHIJKLM", "", 0, HEADER_OK},  // 13 characters fit
        {"ABCDEFGHIJKLMN", "", 0, HEADER_NAME_TOO_LONG},
        {"A", longDir.c_str() + 1, 0, HEADER_OK},  // 254 fit
        {"A", longDir.c_str(), 0, HEADER_SUBDIR_TOO_LONG},
        {"A", "", 1000000000u, HEADER_TOO_BIG},
    };
    for (const Row& r : rows) {
        auto block = dirtyBlock();
        HeaderFields f = {r.name, r.subdirectory, r.size, 0, 0, 32};
        EXPECT_EQ(r.status, writeFileHeader(block.data(), f)) << r.name;
        if (r.status != HEADER_OK) {
            // The signature starts at byte 0, so a stray byte still standing there shows that the
            // refusal came before the writing.
            EXPECT_EQ(0xAA, block[0]);
        }
    }
}

TEST(Message, EndMessageAndReplyCarrySignatureAndCodeOnly) {
    auto block = dirtyBlock();
    writeControlMessage(block.data(), END_OF_TRANSFER);
    EXPECT_EQ(0, memcmp(block.data(), "SKIFLINK Ver. 1.00\0", 19));
    EXPECT_EQ(0, memcmp(block.data() + 20, "002\0", 4));
    // Offset 25 is where a header's file name would start; a control message leaves it alone.
    EXPECT_EQ(0xAA, block[25]);
    writeControlMessage(block.data(), 43);
    EXPECT_EQ(0, memcmp(block.data() + 20, "043\0", 4));
}

// Parsing skips leading blanks and tabs, takes one sign and stops at the first character that is
// no digit. "- 5" gives 0 because a digit must follow the sign directly, and "-3" wraps to
// 4294967293. Texts shorter than their width also require the read to stop at the zero.
TEST(Message, NumbersReadLikeThePeersWriteThem) {
    struct Row {
        const char* text;
        size_t width;
        uint32_t value;
    } rows[] = {
        {"002", 5, 2},
        {"  2", 5, 2},
        {"\t\t7x", 5, 7},
        {"+7", 5, 7},
        {"-3", 5, uint32_t(-3)},
        {"", 5, 0},
        {"abc", 5, 0},
        {"- 5", 5, 0},
        {"00000031", 10, 31},
        // A field without its terminating zero is read only to its own end.
        {"1234567890123", 10, 1234567890u},
    };
    for (const Row& r : rows) EXPECT_EQ(r.value, readNumber(r.text, r.width)) << r.text;
}

TEST(Message, NamesAreReadWithinTheirFields) {
    char out[16];
    readName("A.TXT\0garbage", 14, out, sizeof out);
    EXPECT_STREQ("A.TXT", out);
    // Fifteen characters without a zero: the width of 14 must end the read before the 'O'.
    const char noZero[15] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H',
                             'I', 'J', 'K', 'L', 'M', 'N', 'O'};
    readName(noZero, 14, out, sizeof out);
    EXPECT_STREQ("ABCDEFGHIJKLMN", out);
    // Room for three characters and the zero, so the output size cuts the name before the field
    // width does.
    char small[4];
    readName("LONGNAME", 14, small, sizeof small);
    EXPECT_STREQ("LON", small);
}

// "SKIFLINK Ver. 1" is exactly 15 characters, so the minor version is ignored: 1.99 passes, while
// 2.00 differs in the fifteenth character. A shorter text fails because its zero is compared too.
TEST(Message, SignatureComparesFifteenCharactersWithoutCase) {
    struct Row {
        const char* signature;
        bool accepted;
    } rows[] = {
        {"SKIFLINK Ver. 1.00", true},  {"skiflink VER. 1.99", true}, {"SKIFLINK Ver. 1", true},
        {"SKIFLINK Ver. 2.00", false}, {"SKIFLINK Ver.", false},     {"", false},
        {"SKIFLINX Ver. 1.00", false},
    };
    for (const Row& r : rows) {
        auto block = dirtyBlock();
        memcpy(block.data(), r.signature, strlen(r.signature) + 1);
        EXPECT_EQ(r.accepted, signatureMatches(block.data())) << r.signature;
    }
}

TEST(Message, StampFieldsArePackedAndCutToTheirBits) {
    auto block = dirtyBlock();
    HeaderFields f = {"A", "", 0, DATE_1999_12_31, TIME_13_45_58, 32};
    writeFileHeader(block.data(), f);
    uint16_t date = 0, time = 0;
    readHeaderStamp(block.data(), &date, &time);
    EXPECT_EQ(DATE_1999_12_31, date);
    EXPECT_EQ(TIME_13_45_58, time);

    // A month of 17 is stored as 1.
    memcpy(block.data() + 315, "00000017", 9);
    readHeaderStamp(block.data(), &date, &time);
    EXPECT_EQ(1, (date >> 5) & 0x0F);
}

// Separators are turned on both ways: "A/B/C" travels as "A\B\C" and comes back as "A/B/C".
TEST(Message, AHeaderDecodesToWhatWasWrittenWithLocalSeparators) {
    struct Row {
        const char* subdirectory;  // as the sender holds it
        const char* onWire;
    } rows[] = {{"", ""}, {"A", "A"}, {"A/B/C", "A\\B\\C"}};
    for (const Row& r : rows) {
        auto block = dirtyBlock();
        HeaderFields f = {"REPORT.TXT",    r.subdirectory, 123456789,
                          DATE_1999_12_31, TIME_13_45_58,  34};
        ASSERT_EQ(HEADER_OK, writeFileHeader(block.data(), f));
        EXPECT_EQ(r.onWire, fieldText(block, 40, 255));
        FileHeader h;
        ASSERT_EQ(DECODE_OK, decodeFileHeader(block.data(), &h));
        EXPECT_EQ(FILE_HEADER, h.code);
        EXPECT_STREQ("REPORT.TXT", h.fileName);
        EXPECT_STREQ(r.subdirectory, h.subdirectory);
        EXPECT_EQ(123456789u, h.fileSize);
        EXPECT_EQ(DATE_1999_12_31, h.writeDate);
        EXPECT_EQ(TIME_13_45_58, h.writeTime);
        EXPECT_EQ(34, h.attributes);
    }
}

TEST(Message, DecodingReadsFieldsAsReceiversAlwaysHave) {
    auto block = dirtyBlock();
    // Supplies a valid signature; the fields are then overwritten by hand. Size, stamp and
    // attributes stay 0xAA, and decoding must still return DECODE_OK.
    writeControlMessage(block.data(), 0);
    memcpy(block.data() + 20, "259\0", 4);             // a code beyond a byte: its low 8 bits
    memcpy(block.data() + 25, "ABCDEFGHIJKLMNO", 15);  // no zero: the first 14 bytes
    memset(block.data() + 40, 'D', 255);               // no zero: the whole field
    FileHeader h;
    ASSERT_EQ(DECODE_OK, decodeFileHeader(block.data(), &h));
    EXPECT_EQ(3, h.code);
    EXPECT_STREQ("ABCDEFGHIJKLMN", h.fileName);
    EXPECT_EQ(std::string(255, 'D'), h.subdirectory);
    // replyCode keeps the full number, whereas the header's code is cut: 259 - 256 = 3.
    EXPECT_EQ(259u, replyCode(block.data()));

    memcpy(block.data(), "SKIFLINK Ver. 2.00", 19);
    EXPECT_EQ(DECODE_BAD_SIGNATURE, decodeFileHeader(block.data(), &h));
}
