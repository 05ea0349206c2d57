#include "protocol/extension.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/message.h"
#include "protocol/recordBytes.h"

namespace {

std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The header record of the documentation's example, as another implementation would write it.
const std::string HEADER_RECORD =
    "534b5852"  // magic
    "01"
    "01"
    "002d"                            // version 1, a file header, 45 bytes of fields
    "7883d67c"                        // CRC-32
    "010003612062"                    // name "a b"
    "020003642f65"                    // directory "d/e"
    "0300080000000100000001"          // size 2^32 + 1
    "04000cffffffffffffffff00000005"  // one second before 1970, 5 ns
    "050004000001ed";                 // mode 0755
const std::string ACK_RECORD = "534b585201020007989f5dd510000400000000";
// An acknowledgement that agrees to every feature, a window of 32 and data messages of 61440
// bytes, and says that the target holds a file of the header's size and stamp; then one that
// offers resuming after 64 MiB; then a done record: the file was kept; then a match record: the
// sender's claim holds. No digest of what the receiver holds is in any of them.
const std::string CANDIDATE_RECORD =
    "534b585201020016"
    "4373833b"
    "10000400000033"
    "1100020020"
    "1200040000f000"
    "160000";
const std::string RESUME_RECORD =
    "534b58520102001e"
    "149591dc"
    "10000400000033"
    "1100020020"
    "1200040000f000"
    "170008"
    "0000000004000000";
const std::string MATCH_RECORD = "534b585201060004927592b718000101";
const std::string DONE_RECORD =
    "534b585201050004"
    "51f750f7"
    "15000101";

// A link "l" to "../a b" and a directory "x/d" of mode 0750, as entries; both of size 0 and
// stamped one second and two nanoseconds after 1970.
const std::string LINK_RECORD =
    "534b585201010032"
    "24e57d94"
    "0100016c"
    "0300080000000000000000"
    "04000c000000000000000100000002"
    "050004000001ff"
    "1d000101"              // entry: a link
    "1e00062e2e2f612062";  // its target text
const std::string DIRECTORY_RECORD =
    "534b58520101002d"
    "e725555a"
    "01000164"
    "02000178"
    "0300080000000000000000"
    "04000c000000000000000100000002"
    "050004000001e8"
    "1d000102";  // entry: a directory

ExtensionRecord entryRecord(uint8_t entry, const char* name, const char* directory,
                            uint32_t mode) {
    ExtensionRecord r = {};
    r.kind = EXT_FILE_HEADER;
    r.nameLength = uint16_t(strlen(name));
    memcpy(r.name, name, r.nameLength + 1);
    r.directoryLength = uint16_t(strlen(directory));
    memcpy(r.directory, directory, r.directoryLength + 1);
    r.modifiedSeconds = 1;
    r.modifiedNanoseconds = 2;
    r.mode = mode;
    r.entry = entry;
    return r;
}

ExtensionRecord agreeingAll() {
    ExtensionRecord r = {};
    r.kind = EXT_ACKNOWLEDGEMENT;
    r.features = FEATURE_FLOW | FEATURE_DIGEST | FEATURE_UNCHANGED | FEATURE_RESUME;
    r.window = 32;
    r.dataSize = 61440;
    return r;
}

ExtensionRecord headerRecord() {
    ExtensionRecord r = {};
    r.kind = EXT_FILE_HEADER;
    r.nameLength = 3;
    memcpy(r.name, "a b", 4);
    r.directoryLength = 3;
    memcpy(r.directory, "d/e", 4);
    r.size = 0x100000001ull;
    r.modifiedSeconds = -1;
    r.modifiedNanoseconds = 5;
    r.mode = 0755;
    return r;
}

}  // namespace

TEST(Extension, Crc32IsTheCommonOne) {
    EXPECT_EQ(0xCBF43926u, crc32Update(0, reinterpret_cast<const uint8_t*>("123456789"), 9));
    // Eight bytes at a time or one: the same sum, however the bytes are cut (zlib's crc32 of
    // these 1000 bytes is 0x1B543F8D).
    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + (i >> 3));
    EXPECT_EQ(0x1B543F8Du, crc32Update(0, bytes.data(), bytes.size()));
    for (size_t piece : {1, 3, 7, 8, 9, 13, 375}) {
        uint32_t crc = 0;
        for (size_t at = 0; at < bytes.size(); at += piece)
            crc = crc32Update(crc, bytes.data() + at, std::min(piece, bytes.size() - at));
        EXPECT_EQ(0x1B543F8Du, crc) << piece;
    }
}

// One bit at a time, as the polynomial defines it: what every faster way must give.
static uint32_t crc32Bitwise(uint32_t crc, const uint8_t* bytes, size_t n) {
    uint32_t c = ~crc;
    for (size_t i = 0; i < n; ++i) {
        c ^= bytes[i];
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

// Long runs go through the processor's carry-less multiply where it has one, their tail and
// short runs through the tables: every length, start and earlier sum gives the same value.
TEST(Extension, Crc32OfEveryLengthAndStartIsTheReference) {
    std::vector<uint8_t> bytes(20000 + 16);
    uint32_t seed = 0x2545F491u;
    for (uint8_t& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 24);
    }
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 400; ++n) lengths.push_back(n);
    for (size_t n : {1023, 1024, 1025, 4096, 4113, 19999, 20000}) lengths.push_back(n);
    for (size_t n : lengths)
        for (size_t at = 0; at < 16; ++at)
            for (uint32_t before : {0u, 0xFFFFFFFFu, 0x1B543F8Du}) {
                ASSERT_EQ(crc32Bitwise(before, bytes.data() + at, n),
                          crc32Update(before, bytes.data() + at, n))
                    << n << " bytes from " << at << " after " << before;
            }
    // All ones and all zeros, where a lane that is folded wrong cancels out least.
    for (uint8_t fill : {0x00, 0xFF}) {
        std::vector<uint8_t> same(777, fill);
        EXPECT_EQ(crc32Bitwise(0, same.data(), same.size()), crc32Update(0, same.data(), same.size()));
    }
}

TEST(Extension, RecordsAreWrittenAndReadByteForByte) {
    struct Row {
        const char* what;
        ExtensionRecord record;
        std::string hex;
    } rows[] = {{"file header", headerRecord(), HEADER_RECORD},
                {"acknowledgement", {}, ACK_RECORD},
                {"candidate", agreeingAll(), CANDIDATE_RECORD},
                {"resume", agreeingAll(), RESUME_RECORD},
                {"done", {}, DONE_RECORD},
                {"match", {}, MATCH_RECORD},
                {"link", entryRecord(ENTRY_TYPE_LINK, "l", "", 0777), LINK_RECORD},
                {"directory", entryRecord(ENTRY_TYPE_DIRECTORY, "d", "x", 0750), DIRECTORY_RECORD}};
    rows[6].record.linkTargetLength = 6;
    memcpy(rows[6].record.linkTarget, "../a b", 7);
    rows[1].record.kind = EXT_ACKNOWLEDGEMENT;
    rows[2].record.hasCandidate = true;
    rows[3].record.hasResume = true;
    rows[3].record.resumeOffset = 64 << 20;
    rows[4].record.kind = EXT_DONE;
    rows[4].record.done = {1, {OUTCOME_KEPT}};
    rows[5].record.kind = EXT_MATCH;
    rows[5].record.match = 1;
    for (const Row& row : rows) {
        std::vector<uint8_t> wire = fromHex(row.hex);
        std::vector<uint8_t> out(600, 0xAA);
        size_t used = 0;
        ASSERT_EQ(EXT_OK, encodeExtension(row.record, UNBOUND, out.data(), out.size(), &used)) << row.what;
        EXPECT_EQ(wire, std::vector<uint8_t>(out.begin(), out.begin() + long(used))) << row.what;

        ExtensionRecord r;
        ASSERT_EQ(EXT_OK, decodeExtension(wire.data(), wire.size(), UNBOUND, &r)) << row.what;
        EXPECT_EQ(row.record.kind, r.kind);
        EXPECT_EQ(1, r.version);
        EXPECT_STREQ(row.record.name, r.name);
        EXPECT_STREQ(row.record.directory, r.directory);
        EXPECT_EQ(row.record.size, r.size);
        EXPECT_EQ(row.record.modifiedSeconds, r.modifiedSeconds);
        EXPECT_EQ(row.record.modifiedNanoseconds, r.modifiedNanoseconds);
        EXPECT_EQ(row.record.mode, r.mode);
        EXPECT_EQ(row.record.entry, r.entry);
        EXPECT_STREQ(row.record.linkTarget, r.linkTarget);
        EXPECT_EQ(row.record.features, r.features);
        EXPECT_EQ(row.record.window, r.window);
        EXPECT_EQ(row.record.dataSize, r.dataSize);
        EXPECT_EQ(row.record.hasCandidate, r.hasCandidate);
        EXPECT_EQ(row.record.hasResume, r.hasResume);
        EXPECT_EQ(row.record.resumeOffset, r.resumeOffset);
        EXPECT_EQ(row.record.match, r.match);
        EXPECT_EQ(row.record.done.count, r.done.count);
        EXPECT_EQ(0, memcmp(row.record.done.outcomes, r.done.outcomes, r.done.count));
        // Every prefix is short of the record.
        for (size_t n = 0; n < wire.size(); ++n)
            EXPECT_NE(EXT_OK, decodeExtension(wire.data(), n, UNBOUND, &r)) << row.what << " " << n;
    }
}

TEST(Extension, HostileOrForeignRecordsAreNeverTaken) {
    std::vector<uint8_t> good = fromHex(HEADER_RECORD);
    auto withField = [&](const std::string& fieldHex) {
        std::vector<uint8_t> bytes = good;
        std::vector<uint8_t> field = fromHex(fieldHex);
        bytes.insert(bytes.end(), field.begin(), field.end());
        return resealed(bytes);
    };
    auto changed = [&](size_t at, uint8_t value, bool reseal) {
        std::vector<uint8_t> bytes = good;
        bytes[at] = value;
        return reseal ? resealed(bytes) : bytes;
    };
    auto withoutField = [&](size_t at, size_t n) {
        std::vector<uint8_t> bytes = good;
        bytes.erase(bytes.begin() + long(at), bytes.begin() + long(at + n));
        return resealed(bytes);
    };
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        int status;
    } rows[] = {
        {"no magic", changed(0, 'T', false), EXT_ABSENT},
        {"a byte of the name changed", changed(15, 'c', false), EXT_BAD_CHECKSUM},
        {"the kind changed", changed(5, 2, false), EXT_BAD_CHECKSUM},
        {"an unknown kind", changed(5, 9, true), EXT_UNKNOWN_KIND},
        {"version 0", changed(4, 0, true), EXT_MALFORMED},
        {"a later version with a field this reader does not know",
         [&] {
             std::vector<uint8_t> b = withField("630002abcd");
             b[4] = 2;
             return resealed(b);
         }(),
         EXT_OK},
        {"a field longer than the record", changed(13, 0x40, true), EXT_TRUNCATED},
        {"the name twice", withField("010001ff"), EXT_MALFORMED},
        {"a zero byte in the name", changed(15, 0, true), EXT_MALFORMED},
        {"an empty name",
         [&] {
             std::vector<uint8_t> b = good;
             b.erase(b.begin() + 15, b.begin() + 18);
             b[14] = 0;
             return resealed(b);
         }(),
         EXT_MALFORMED},
        {"a size of 7 bytes",
         [&] {
             std::vector<uint8_t> b = good;
             b[26] = 7;
             b.erase(b.begin() + 27);
             return resealed(b);
         }(),
         EXT_MALFORMED},
        {"nanoseconds of a whole second",
         [&] {
             std::vector<uint8_t> b = good;
             b[46] = 0x3B, b[47] = 0x9A, b[48] = 0xCA, b[49] = 0x00;
             return resealed(b);
         }(),
         EXT_MALFORMED},
        {"no mode", withoutField(50, 7), EXT_INCOMPLETE},
        {"no name", withoutField(12, 6), EXT_INCOMPLETE},
        {"no directory: the starting one", withoutField(18, 6), EXT_OK},
        // An entry has no data, a link has its text, and a file none.
        {"an entry of 4 GiB and more", withField("1d000102"), EXT_MALFORMED},
        {"an entry kind this reader does not know", withField("1d000103"), EXT_MALFORMED},
        {"a link target beside a file", withField("1e000161"), EXT_MALFORMED},
    };
    std::vector<uint8_t> link = fromHex(LINK_RECORD);
    auto linkWithout = [&](size_t from, size_t n) {
        std::vector<uint8_t> b = link;
        b.erase(b.begin() + long(from), b.begin() + long(from + n));
        return resealed(b);
    };
    struct Row more[] = {
        {"a link without its target text", linkWithout(53, 9), EXT_INCOMPLETE},
        {"an empty target text",
         [&] {
             std::vector<uint8_t> b = linkWithout(56, 6);
             b[55] = 0;
             return resealed(b);
         }(),
         EXT_MALFORMED},
        {"a zero byte in the target text",
         [&] {
             std::vector<uint8_t> b = link;
             b[58] = 0;
             return resealed(b);
         }(),
         EXT_MALFORMED},
    };
    for (const Row& row : more) {
        ExtensionRecord r;
        EXPECT_EQ(row.status, decodeExtension(row.bytes.data(), row.bytes.size(), UNBOUND, &r)) << row.what;
    }
    for (const Row& row : rows) {
        ExtensionRecord r;
        EXPECT_EQ(row.status, decodeExtension(row.bytes.data(), row.bytes.size(), UNBOUND, &r)) << row.what;
    }
}

TEST(Extension, AcknowledgementsAndDoneRecordsWithBrokenFieldsAreNeverTaken) {
    // The fields in a record of kind, with its length and checksum.
    auto sealed = [](uint8_t kind, const std::string& fieldsHex) {
        std::vector<uint8_t> bytes = fromHex("534b58520100000000000000" + fieldsHex);
        bytes[5] = kind;
        return resealed(bytes);
    };
    const std::string features = "10000400000032";
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        int status;
    } rows[] = {
        {"a candidate with a value",
         sealed(EXT_ACKNOWLEDGEMENT, features + "160010" + std::string(32, '0')), EXT_MALFORMED},
        {"a partial file's offset of 7 bytes",
         sealed(EXT_ACKNOWLEDGEMENT, features + "17000700000004000000"), EXT_MALFORMED},
        {"a candidate twice", sealed(EXT_ACKNOWLEDGEMENT, features + "160000160000"),
         EXT_MALFORMED},
        // A receiver of an earlier build named its own digests: they are passed over.
        {"an earlier build's candidate with its digest",
         sealed(EXT_ACKNOWLEDGEMENT, features + "130010" + std::string(32, '0')), EXT_OK},
        {"a match record without its field", sealed(EXT_MATCH, ""), EXT_INCOMPLETE},
        {"a match of 3", sealed(EXT_MATCH, "18000103"), EXT_MALFORMED},
        {"a done record without its outcome", sealed(EXT_DONE, ""), EXT_INCOMPLETE},
        {"outcomes of 64 files", sealed(EXT_DONE, "150040" + std::string(128, '1')), EXT_OK},
        {"outcomes of 65 files", sealed(EXT_DONE, "150041" + std::string(130, '1')),
         EXT_MALFORMED},
        {"an outcome field without a byte", sealed(EXT_DONE, "150000"), EXT_MALFORMED},
        {"an outcome this reader does not know", sealed(EXT_DONE, "150001ee"), EXT_OK},
    };
    for (const Row& row : rows) {
        ExtensionRecord r;
        EXPECT_EQ(row.status, decodeExtension(row.bytes.data(), row.bytes.size(), UNBOUND, &r)) << row.what;
    }
}

TEST(Extension, FeaturesThatLeanOnDigestsComeOnlyWithThem) {
    struct Row {
        uint32_t offered;
        uint32_t agreeable;
    } rows[] = {
        {FEATURE_FLOW, FEATURE_FLOW},
        {0xFFFFFFFFu, FEATURE_FLOW | FEATURE_DIGEST | FEATURE_UNCHANGED | FEATURE_RESUME |
                          FEATURE_ENTRIES | FEATURE_CREDIT},
        // The credit counts data messages and outcomes: only with the flow and digests.
        {FEATURE_FLOW | FEATURE_DIGEST | FEATURE_CREDIT,
         FEATURE_FLOW | FEATURE_DIGEST | FEATURE_CREDIT},
        {FEATURE_FLOW | FEATURE_CREDIT, FEATURE_FLOW},
        {FEATURE_DIGEST | FEATURE_CREDIT, FEATURE_DIGEST},
        // Entries lean on nothing else; bits 6 and 7 are others'.
        {FEATURE_ENTRIES | (1u << 6) | (1u << 7), FEATURE_ENTRIES},
        {FEATURE_FLOW | FEATURE_UNCHANGED | FEATURE_RESUME, FEATURE_FLOW},
        {FEATURE_DIGEST | FEATURE_RESUME | (1u << 20), FEATURE_DIGEST | FEATURE_RESUME},
        // An earlier build's bits, under which the receiver sent its digests, are never agreed.
        {FEATURE_DIGEST | (1u << 2) | (1u << 3), FEATURE_DIGEST},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.agreeable, agreeableFeatures(row.offered)) << row.offered;
}

TEST(Extension, LongestNamesFitAndLongerOnesAreRefused) {
    ExtensionRecord r = headerRecord();
    r.nameLength = EXT_NAME_MAX;
    memset(r.name, 'n', EXT_NAME_MAX);
    r.directoryLength = EXT_DIRECTORY_MAX;
    memset(r.directory, 'd', EXT_DIRECTORY_MAX);
    std::vector<uint8_t> block(20000, 0);
    size_t end = 0;
    ASSERT_EQ(EXT_OK, writeMessageExtension(block.data(), r, &end));
    ExtensionRecord back;
    ASSERT_EQ(EXT_OK, readMessageExtension(block.data(), end, &back));
    EXPECT_EQ(std::string(EXT_DIRECTORY_MAX, 'd'), back.directory);
    // A record that reaches past what was received is not there.
    EXPECT_EQ(EXT_TRUNCATED, readMessageExtension(block.data(), end - 1, &back));
    EXPECT_EQ(EXT_ABSENT, readMessageExtension(block.data(), 375, &back));

    r.nameLength = EXT_NAME_MAX + 1;
    size_t used = 0;
    EXPECT_EQ(EXT_NO_ROOM, encodeExtension(r, UNBOUND, block.data(), block.size(), &used));
}

TEST(Extension, ARecordIsBoundToThePlainHeaderItWasWrittenWith) {
    std::vector<uint8_t> block(20000, 0);
    HeaderFields fields = {"B.TXT", "", 5, 0x5821, 0, 32};
    ASSERT_EQ(HEADER_OK, writeFileHeader(block.data(), fields));
    size_t end = 0;
    ASSERT_EQ(EXT_OK, writeMessageExtension(block.data(), headerRecord(), &end));
    ExtensionRecord back;
    EXPECT_EQ(EXT_OK, readMessageExtension(block.data(), end, &back));
    // The same record under another header, as bytes a plain sender left in its block from an
    // earlier message would stand: every byte of the plain header counts.
    for (size_t at : {size_t(0), size_t(25), size_t(300), size_t(374)}) {
        std::vector<uint8_t> other = block;
        other[at] ^= 1;
        EXPECT_EQ(EXT_BAD_CHECKSUM, readMessageExtension(other.data(), end, &back)) << at;
    }
}
