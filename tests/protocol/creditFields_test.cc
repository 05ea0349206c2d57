/*
 * Pins the credit fields of extension records at two levels: encodeExtension and decodeExtension
 * against fixed hex bytes, then the message functions that carry such a record behind a header in
 * a transfer block. The hex constants link the two, since the record test compares their bytes and
 * the message test uses their sizes to work out where a message must end. Refusals are checked
 * alongside successes: cut, incomplete, malformed and misplaced input must each give its own
 * status. The tests share only constants and a helper, so they do not depend on their order.
 */
#include "protocol/creditFields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/creditMessages.h"
#include "protocol/dataPhase.h"
#include "protocol/extension.h"
#include "protocol/flow.h"
#include "protocol/message.h"
#include "protocol/recordBytes.h"

namespace {

// The documentation's examples, bound to nothing: a grant of 4 MiB and 64 files; the marker of
// file 3's data from 16 MiB on; an acknowledgement that agrees to the credit flow with its
// first grant, after the data of a small file that the target holds; a match about file 5.
const std::string GRANT_RECORD =
    "534b585201070012"
    "93c1451f"
    "1f00080000000000400000"
    "20000400000040";
// In these records the sixth byte is the kind and the next two count the bytes of the fields,
// which start after four more bytes. A field is a tag byte, a two-byte length and the value, high
// byte first. Here the fields take 7 + 11 = 18 bytes, hence 0012, and 01000000 is 16 MiB.
const std::string MARKER_RECORD =
    "534b585201080012"
    "6a6f17af"
    "21000400000003"
    "2200080000000001000000";
// The fields take 7 + 5 + 7 + 11 + 7 + 3 = 40 bytes, hence 0028. Adding or resizing a field
// changes this count too. The last one, 23, has length 0: its presence is the whole message.
const std::string ACK_RECORD =
    "534b585201020028"
    "d2dfe110"
    "10000400000233"
    "1100020020"
    "1200040000f000"
    "1f00080000000000400000"
    "20000400000040"
    "230000";
// 4 bytes for the match and 7 for the file number make 11, hence 000b.
const std::string MATCH_RECORD =
    "534b58520106000b"
    "90dfa09e"
    "18000101"
    "21000400000005";

// Everything but the kind starts at zero, so a has-flag that a test does not set stays false and
// its field is left out of the record.
ExtensionRecord recordOfKind(uint8_t kind) {
    ExtensionRecord r = {};
    r.kind = kind;
    return r;
}

}  // namespace

// Each row goes both ways: the record must encode to exactly the expected bytes, and those bytes
// must decode to the same values. The assignments below reach the rows by index, so they depend on
// the order of the table.
TEST(CreditFields, RecordsAreWrittenAndReadByteForByte) {
    struct Row {
        const char* what;
        ExtensionRecord record;
        std::string hex;
    } rows[] = {{"grant", recordOfKind(EXT_CREDIT), GRANT_RECORD},
                {"marker", recordOfKind(EXT_DATA), MARKER_RECORD},
                {"acknowledgement", recordOfKind(EXT_ACKNOWLEDGEMENT), ACK_RECORD},
                {"match", recordOfKind(EXT_MATCH), MATCH_RECORD}};
    rows[0].record.credit.hasGrant = true;
    rows[0].record.credit.grant = {4 << 20, 64};
    rows[1].record.credit.hasFile = true;
    rows[1].record.credit.fileNumber = 3;
    rows[1].record.credit.hasFrom = true;
    rows[1].record.credit.dataFrom = 16 << 20;
    ExtensionRecord& ack = rows[2].record;
    // These five flags together must give the word 00000233 in the expected bytes.
    ack.features =
        FEATURE_FLOW | FEATURE_DIGEST | FEATURE_UNCHANGED | FEATURE_RESUME | FEATURE_CREDIT;
    ack.window = 32;
    ack.dataSize = 61440;
    ack.credit.hasGrant = true;
    ack.credit.grant = {4 << 20, 64};
    // Has no value to carry, so it becomes the empty field 23 at the end of the record.
    ack.credit.seenSame = true;
    rows[3].record.match = MATCH_SAME;
    rows[3].record.credit.hasFile = true;
    rows[3].record.credit.fileNumber = 5;
    for (const Row& row : rows) {
        std::vector<uint8_t> wire = bytes(row.hex);
        // The filler makes a byte that the encoder counts but does not write differ from the
        // expected one.
        std::vector<uint8_t> out(200, 0xAA);
        size_t used = 0;
        ASSERT_EQ(EXT_OK, encodeExtension(row.record, UNBOUND, out.data(), out.size(), &used))
            << row.what;
        EXPECT_EQ(wire, std::vector<uint8_t>(out.begin(), out.begin() + long(used))) << row.what;
        ExtensionRecord r;
        ASSERT_EQ(EXT_OK, decodeExtension(wire.data(), wire.size(), UNBOUND, &r)) << row.what;
        // Fields a record lacks are compared as well: after the marker, for example, both grant
        // limits must read as 0, not as something left over.
        const CreditFields& want = row.record.credit;
        EXPECT_EQ(row.record.kind, r.kind) << row.what;
        EXPECT_EQ(want.hasGrant, r.credit.hasGrant) << row.what;
        EXPECT_EQ(want.grant.bytesLimit, r.credit.grant.bytesLimit) << row.what;
        EXPECT_EQ(want.grant.filesLimit, r.credit.grant.filesLimit) << row.what;
        EXPECT_EQ(want.hasFile, r.credit.hasFile) << row.what;
        EXPECT_EQ(want.fileNumber, r.credit.fileNumber) << row.what;
        EXPECT_EQ(want.hasFrom, r.credit.hasFrom) << row.what;
        EXPECT_EQ(want.dataFrom, r.credit.dataFrom) << row.what;
        EXPECT_EQ(want.seenSame, r.credit.seenSame) << row.what;
        EXPECT_EQ(row.record.features, r.features) << row.what;
        EXPECT_EQ(row.record.match, r.match) << row.what;
        // Every proper prefix must be refused, for the 30-byte grant the lengths 0 to 29. This
        // comes last because it decodes into r again.
        for (size_t n = 0; n < wire.size(); ++n)
            EXPECT_NE(EXT_OK, decodeExtension(wire.data(), n, UNBOUND, &r)) << row.what << " " << n;
    }
}

// Incomplete means that each field present is well formed but a required partner is absent;
// malformed means a wrong width or a repeated field. The second byte limit, 8 MiB after 4 MiB,
// must therefore fail the record and not replace the first.
TEST(CreditFields, BrokenOrMisplacedFieldsAreNeverTaken) {
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        int status;
        bool grant;  // when taken: whether it carries a grant
    } rows[] = {
        {"a grant without the file limit", sealedRecord(EXT_CREDIT, "1f00080000000000400000"),
         EXT_INCOMPLETE, false},
        {"a grant without the byte limit", sealedRecord(EXT_CREDIT, "20000400000040"),
         EXT_INCOMPLETE, false},
        {"an empty grant", sealedRecord(EXT_CREDIT, ""), EXT_INCOMPLETE, false},
        {"an acknowledgement with half a grant",
         sealedRecord(EXT_ACKNOWLEDGEMENT,
                      "10000400000233"
                      "20000400000040"),
         EXT_INCOMPLETE, false},
        {"an acknowledgement without a grant", sealedRecord(EXT_ACKNOWLEDGEMENT, "10000400000233"),
         EXT_OK, false},
        {"a byte limit of 4 bytes",
         sealedRecord(EXT_CREDIT,
                      "1f000400400000"
                      "20000400000040"),
         EXT_MALFORMED, false},
        {"a file limit of 8 bytes",
         sealedRecord(EXT_CREDIT,
                      "1f00080000000000400000"
                      "2000080000000000000040"),
         EXT_MALFORMED, false},
        {"the byte limit twice",
         sealedRecord(EXT_CREDIT,
                      "1f00080000000000400000"
                      "20000400000040"
                      "1f00080000000000800000"),
         EXT_MALFORMED, false},
        {"a marker without its offset", sealedRecord(EXT_DATA, "21000400000003"), EXT_INCOMPLETE,
         false},
        {"a marker without its file", sealedRecord(EXT_DATA, "2200080000000001000000"),
         EXT_INCOMPLETE, false},
        {"a marker's file twice",
         sealedRecord(EXT_DATA,
                      "21000400000003"
                      "2200080000000001000000"
                      "21000400000004"),
         EXT_MALFORMED, false},
        {"a same-data word with a value",
         sealedRecord(EXT_ACKNOWLEDGEMENT,
                      "10000400000233"
                      "23000101"),
         EXT_MALFORMED, false},
        // A kind that does not carry a field passes it over, as any unknown field: a grant in a
        // done record, or a broken one in a header, changes nothing of what it says.
        {"a grant in a done record",
         sealedRecord(EXT_DONE,
                      "15000101"
                      "1f00080000000000400000"
                      "20000400000040"),
         EXT_OK, false},
        {"a broken grant in a done record",
         sealedRecord(EXT_DONE,
                      "15000101"
                      "1f0001ff"),
         EXT_OK, false},
        {"a grant in a credit record with an unknown field",
         sealedRecord(EXT_CREDIT,
                      "1f00080000000000400000"
                      "630002abcd"
                      "20000400000040"),
         EXT_OK, true},
    };
    for (const Row& row : rows) {
        ExtensionRecord r;
        int status = decodeExtension(row.bytes.data(), row.bytes.size(), UNBOUND, &r);
        EXPECT_EQ(row.status, status) << row.what;
        // After a refusal the content of r is not looked at; only the status counts.
        if (status == EXT_OK) {
            EXPECT_EQ(row.grant, r.credit.hasGrant) << row.what;
        }
    }
    // A kind beyond the marker is still one this reader does not know.
    std::vector<uint8_t> unknown = sealedRecord(9, "");
    ExtensionRecord r;
    // The record has no fields, so nothing but its kind can decide the status.
    EXPECT_EQ(EXT_UNKNOWN_KIND, decodeExtension(unknown.data(), unknown.size(), UNBOUND, &r));
}

TEST(CreditFields, TheGrantAndTheMarkerGoAsMessagesAndComeBack) {
    uint8_t block[TRANSFER_BLOCK_SIZE];
    // Old bytes in the block must not show through: the zero reply code below holds only if the
    // writer sets those bytes itself.
    memset(block, 0xAA, sizeof block);
    uint16_t length = 0;
    // The byte limit needs more than 32 bits, so a cut to 32 would come back as 7. The file limit
    // is the largest its four bytes can hold.
    writeCreditMessage(block, {(uint64_t(1) << 40) + 7, 0xFFFFFFFFu}, &length);
    // The signature, code 0 and zero bytes up to the record, which ends the message.
    EXPECT_EQ(EXTENSION_OFFSET + bytes(GRANT_RECORD).size(), length);
    EXPECT_TRUE(signatureMatches(block));
    EXPECT_EQ(0u, replyCode(block));
    CreditGrant grant = {};
    // The limits differ from those in GRANT_RECORD, but fields have a fixed width, so the length
    // is the same.
    ASSERT_EQ(CREDIT_MESSAGE_OK, readCreditMessage(block, length, &grant));
    EXPECT_EQ((uint64_t(1) << 40) + 7, grant.bytesLimit);
    EXPECT_EQ(0xFFFFFFFFu, grant.filesLimit);
    DataMarker marker = {};
    EXPECT_EQ(CREDIT_MESSAGE_NOT, readDataMarker(block, length, &marker));
    // A message cut anywhere, even inside its record, counts as no credit message at all, not as a
    // damaged one.
    for (uint16_t n = 0; n < length; ++n)
        EXPECT_EQ(CREDIT_MESSAGE_NOT, readCreditMessage(block, n, &grant)) << n;

    // Written over the credit message in the same block, so the marker's writer too has to replace
    // what was there before.
    writeDataMarker(block, {3, 16 << 20}, &length);
    EXPECT_EQ(EXTENSION_OFFSET + bytes(MARKER_RECORD).size(), length);
    FileHeader h;
    ASSERT_EQ(DECODE_OK, decodeFileHeader(block, &h));
    // The marker is a decodable file header whose name, the parent directory, cannot be that of a
    // real file. That name tells it from a file's header.
    EXPECT_STREQ("..", h.fileName);
    EXPECT_STREQ("", h.subdirectory);
    ASSERT_EQ(CREDIT_MESSAGE_OK, readDataMarker(block, length, &marker));
    EXPECT_EQ(3u, marker.fileNumber);
    EXPECT_EQ(uint64_t(16) << 20, marker.from);
    EXPECT_EQ(CREDIT_MESSAGE_NOT, readCreditMessage(block, length, &grant));
    for (uint16_t n = 0; n < length; ++n)
        EXPECT_EQ(CREDIT_MESSAGE_NOT, readDataMarker(block, n, &marker)) << n;
    // The same record behind a header of a real file is no marker.
    std::vector<uint8_t> other(block, block + length);
    // Only the name needs to differ from the marker's for the reader to turn the message down.
    HeaderFields fields = {"a", "", 0, 0x21, 0, 0x20};
    writeFileHeader(other.data(), fields);
    ExtensionRecord r = {};
    r.kind = EXT_DATA;
    // The values go by position: no grant, file 3, data from 16 MiB, no same-data word. A member
    // inserted into CreditFields would shift them.
    r.credit = {false, {}, true, 3, true, 16 << 20, false, 0};
    size_t end = 0;
    ASSERT_EQ(EXT_OK, writeMessageExtension(other.data(), r, &end));
    // The full length is passed, so the refusal comes from the header and not from a cut record.
    EXPECT_EQ(CREDIT_MESSAGE_NOT, readDataMarker(other.data(), uint16_t(end), &marker));
}

// On credit the match message names the file whose claim it answers; without the credit flow it
// stays as it was, its record ending with the match.
TEST(CreditFields, AMatchMessageNamesItsFileOnCreditOnly) {
    // Number 0 stands for no credit flow and adds no field. File 5 adds a tag, a two-byte length
    // and four bytes of value: 400 + 7 = 407.
    struct Row {
        const char* what;
        uint32_t number;
        uint16_t length;
    } rows[] = {{"without the credit flow", 0, 400}, {"on credit, about file 5", 5, 407}};
    for (const Row& row : rows) {
        std::vector<uint8_t> block(TRANSFER_BLOCK_SIZE, 0xAA);
        uint16_t length = 0;
        writeMatchMessage(block.data(), MATCH_SAME, true, &length, row.number);
        EXPECT_EQ(row.length, length) << row.what;
        uint8_t word = 0;
        // Starts at a value no row uses, so the first row passes only if the reader itself sets 0
        // when the field is absent.
        uint32_t number = 99;
        ASSERT_EQ(MATCH_OK, readMatchMessage(block.data(), length, &word, &number)) << row.what;
        EXPECT_EQ(MATCH_SAME, word) << row.what;
        EXPECT_EQ(row.number, number) << row.what;
    }
}
