/*
 * Tests the rules for a file's data: where chunks end, where a partial file may be resumed, how
 * outcomes travel back and how contents are digested. The done message is written into a block
 * full of old bytes and read back, then damaged in several ways that the reader must refuse.
 * Digests are compared with known values, both in one call and through a state that is fed in
 * pieces and reused.
 */
#include "protocol/dataPhase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/extension.h"
#include "protocol/message.h"
#include "io/transfer.h"

// A chunk ends at the next multiple of CHUNK_SIZE after the offset or at the file's end, whichever
// comes first. An offset of 5 therefore ends at C, not at C + 5.
TEST(DataPhase, ChunksEndEverySixteenMebibytesAndAtTheEndOfTheFile) {
    constexpr uint64_t C = CHUNK_SIZE;
    struct Row {
        uint64_t offset, fileSize, end;
    } rows[] = {
        {0, 0, 0},
        {0, 1, 1},
        {0, C, C},
        {C - 1, C, C},
        {0, C + 1, C},
        {C, C + 1, C + 1},
        {5, 3 * C, C},
        {2 * C, 3 * C, 3 * C},
        {3 * C - 1, 3 * C, 3 * C},
    };
    for (const Row& r : rows) EXPECT_EQ(r.end, chunkEnd(r.offset, r.fileSize)) << r.offset;
}

// Offset 0 is refused too, as nothing would be resumed. 4 * C is valid in a file of 4 * C + 1
// bytes but not in one of 4 * C, where no byte is left.
TEST(DataPhase, AResumeOffsetIsAWholeChunkBoundaryShortOfTheEnd) {
    constexpr uint64_t C = CHUNK_SIZE;
    struct Row {
        uint64_t offset, fileSize;
        bool valid;
    } rows[] = {
        {0, 10 * C, false},    {C, 10 * C, true},        {C + 1, 10 * C, false},
        {4 * C, 4 * C, false}, {4 * C, 4 * C + 1, true}, {5 * C, 4 * C, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.valid, resumeOffsetValid(r.offset, r.fileSize)) << r.offset;
}

TEST(DataPhase, TheDoneMessageIsASignedControlMessageWithItsRecord) {
    std::vector<uint8_t> block(TRANSFER_BLOCK_SIZE, 0xAA);  // an earlier message's bytes
    uint16_t length = 0;
    const DoneOutcomes three = {3, {OUTCOME_DAMAGED, OUTCOME_KEPT, OUTCOME_NOT_NAMED}};
    writeDoneMessage(block.data(), three, true, &length);
    // The 18 bytes are the record's header of 12, the field's type and length of 3, and one byte
    // for each of the 3 outcomes.
    ASSERT_EQ(EXTENSION_OFFSET + 18, length);
    EXPECT_EQ(std::string("SKIFLINK Ver. 1.00") + std::string(2, '\0') + "000",
              std::string(reinterpret_cast<char*>(block.data()), 23));
    for (size_t i = 23; i < EXTENSION_OFFSET; ++i) ASSERT_EQ(0, block[i]) << i;
    // The outcomes follow the record's header as one field: type 21, length 3.
    EXPECT_EQ((std::vector<uint8_t>{0x15, 0x00, 0x03, OUTCOME_DAMAGED, OUTCOME_KEPT,
                                    OUTCOME_NOT_NAMED}),
              std::vector<uint8_t>(block.begin() + EXTENSION_OFFSET + 12, block.begin() + length));
    DoneOutcomes back = {};
    ASSERT_EQ(DONE_OK, readDoneMessage(block.data(), length, &back));
    ASSERT_EQ(3, back.count);
    EXPECT_EQ(0, memcmp(three.outcomes, back.outcomes, 3));
    // Cut short, a reply in its place, or without the signature, it is no done message.
    for (uint16_t n = 0; n < length; ++n)
        EXPECT_EQ(DONE_NOT_DONE, readDoneMessage(block.data(), n, &back)) << n;
    std::vector<uint8_t> reply = block;
    ExtensionRecord ack = {};
    ack.kind = EXT_ACKNOWLEDGEMENT;
    size_t end = 0;
    writeMessageExtension(reply.data(), ack, &end);
    EXPECT_EQ(DONE_NOT_DONE, readDoneMessage(reply.data(), uint16_t(end), &back));
    // The record's own bytes stay as they were; only the plain header in front of it is damaged.
    block[0] = 'X';
    EXPECT_EQ(DONE_NOT_DONE, readDoneMessage(block.data(), length, &back));

    block.assign(block.size(), 0xAA);
    // With false the message fills the whole block. Its record ends after 12 + 3 + 1 = 16 bytes,
    // and the rest must be zeroed so that no old 0xAA goes out.
    writeDoneMessage(block.data(), DoneOutcomes{1, {OUTCOME_KEPT}}, false, &length);
    EXPECT_EQ(TRANSFER_BLOCK_SIZE, length);
    for (size_t i = EXTENSION_OFFSET + 16; i < TRANSFER_BLOCK_SIZE; ++i)
        ASSERT_EQ(0, block[i]) << i;
}

TEST(DataPhase, DigestsAreTheCanonicalXxh3OfTheBytes) {
    // XXH3-128 of nothing and of "abc", high half first, as the library's own tests give them.
    struct Row {
        std::string bytes;
        std::string hex;
    } rows[] = {
        {"", "99aa06d3014798d86001c324468d497f"},
        {"abc", "06b05ab6733a618578af5f94892f3950"},
    };
    for (const Row& r : rows) {
        Digest whole = digestOf(r.bytes.data(), r.bytes.size());
        char hex[2 * DIGEST_SIZE + 1];
        // Each call writes two digits and a zero byte, which the next call overwrites; the last
        // zero takes the array's extra place.
        for (size_t i = 0; i < DIGEST_SIZE; ++i) snprintf(hex + 2 * i, 3, "%02x", whole.bytes[i]);
        EXPECT_EQ(r.hex, hex) << r.bytes;
        // Piece by piece, the same; the state starts over after each digest.
        DigestState state;
        ASSERT_TRUE(beginDigest(&state));
        for (char c : r.bytes) addToDigest(&state, &c, 1);
        EXPECT_TRUE(sameDigest(whole, endDigest(&state)));
        // No second beginDigest is needed, because endDigest left the state ready for new bytes.
        // Remains of the first round would change this digest.
        addToDigest(&state, r.bytes.data(), r.bytes.size());
        EXPECT_TRUE(sameDigest(whole, endDigest(&state)));
        releaseDigest(&state);
    }
}
