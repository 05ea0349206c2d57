// The keyed handshake's fields of the extension record, as bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/extension.h"
#include "protocol/recordBytes.h"

namespace {

// Checks the key share, session ID, cipher and proof fields of an extension record against fixed
// bytes. Two records are built as structs, encoded, compared as hex and decoded again; then
// hand-made field strings, wrapped by sealedRecord, probe what the decoder takes and refuses. The
// hex constants feed both the structs and the expected records, so the two sides share their field
// values. A last test covers a record with none of these fields.
std::string hexOf(const uint8_t* bytes, size_t n) {
    std::string hex;
    // Two digits and the terminating zero that snprintf writes.
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        // The padding keeps a leading zero, so 0x0a gives "0a"; without it the digits would no
        // longer line up with the expected record.
        snprintf(two, sizeof two, "%02x", bytes[i]);
        hex += two;
    }
    return hex;
}

// The share, session ID and proof use byte ranges that do not overlap (01 to 20, a0 to af, 40 to
// 7f), so a field copied from the wrong place shows in a comparison.
const std::string SHARE = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";
const std::string SID = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
const std::string PROOF =
    "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"
    "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f";

// A probe of the keyed sender without flow features, and a reply that agrees to none.
const std::string PROBE_RECORD = "534b58520103003a86820b65"
                                 "190020" + SHARE + "1a0010" + SID + "1b000101";
// Must stay below SHARE and PROOF, since strings at this level are initialised in the order they
// are defined. The digits before the fields include a length and a checksum over them, so changing
// a field value means new digits there too.
const std::string REPLY_RECORD = "534b585201020071ecbd32d4"
                                 "10000400000000"
                                 "190020" + SHARE + "1b000102" + "1c0040" + PROOF;

ExtensionRecord probe() {
    // Zeroing matters beyond the flags: the round trip also compares keyProof, which is not set
    // here, and expects zeros.
    ExtensionRecord r = {};
    r.kind = EXT_PROBE;
    r.hasKeyShare = true;
    std::vector<uint8_t> share = bytes(SHARE);
    // The count comes from the hex string and not from the array, so SHARE must not decode to more
    // than keyShare holds.
    memcpy(r.keyShare, share.data(), share.size());
    r.hasSessionId = true;
    std::vector<uint8_t> sid = bytes(SID);
    memcpy(r.sessionId, sid.data(), sid.size());
    r.cipher = 1;
    return r;
}

// Has no session ID. Its features stay zero, yet the expected bytes carry a features field, while
// the probe's expected bytes have none.
ExtensionRecord reply() {
    ExtensionRecord r = {};
    r.kind = EXT_ACKNOWLEDGEMENT;
    r.hasKeyShare = true;
    std::vector<uint8_t> share = bytes(SHARE);
    memcpy(r.keyShare, share.data(), share.size());
    r.cipher = 2;
    r.hasKeyProof = true;
    std::vector<uint8_t> proof = bytes(PROOF);
    memcpy(r.keyProof, proof.data(), proof.size());
    return r;
}

}  // namespace

TEST(KeyedFields, ProbeAndReplyAreWrittenAndReadByteForByte) {
    struct Row {
        ExtensionRecord record;
        std::string hex;
    } rows[] = {{probe(), PROBE_RECORD}, {reply(), REPLY_RECORD}};
    for (const Row& row : rows) {
        uint8_t out[512];
        size_t used = 0;
        // The call must succeed before going on, because the later steps read the first used bytes
        // of out.
        ASSERT_EQ(EXT_OK, encodeExtension(row.record, UNBOUND, out, sizeof out, &used));
        EXPECT_EQ(row.hex, hexOf(out, used));
        // Left uninitialised on purpose of the checks below: fields absent from the record match
        // only if decodeExtension clears them itself.
        ExtensionRecord back;
        ASSERT_EQ(EXT_OK, decodeExtension(out, used, UNBOUND, &back));
        EXPECT_EQ(row.record.hasKeyShare, back.hasKeyShare);
        EXPECT_EQ(0, memcmp(row.record.keyShare, back.keyShare, KEY_SHARE_SIZE));
        EXPECT_EQ(row.record.hasSessionId, back.hasSessionId);
        EXPECT_EQ(0, memcmp(row.record.sessionId, back.sessionId, KEY_SESSION_ID_SIZE));
        EXPECT_EQ(row.record.cipher, back.cipher);
        EXPECT_EQ(row.record.hasKeyProof, back.hasKeyProof);
        EXPECT_EQ(0, memcmp(row.record.keyProof, back.keyProof, KEY_PROOF_SIZE));
        // Every shorter prefix is no record.
        for (size_t n = 0; n < used; ++n)
            EXPECT_NE(EXT_OK, decodeExtension(out, n, UNBOUND, &back)) << n;
    }
}

// Rows spell out the fields by hand, which allows orders and sizes that the structs cannot
// express. An unknown cipher number is still a valid record, but cipher 0 is not.
TEST(KeyedFields, AProofIsTakenOnlyLastAndWithExactlyItsHeader) {
    const std::string features = "10000400000000";
    const std::string share = "190020" + SHARE;
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        // The wrong-size rows keep length and data in step: 1c003f announces 0x3f = 63 bytes, and
        // PROOF.substr(2) drops two digits, one byte of 64. The refusal is thus about the field's
        // size and not about a record cut short.
        int status;
    } rows[] = {
        {"proof last", sealedRecord(EXT_ACKNOWLEDGEMENT, features + share + "1c0040" + PROOF), EXT_OK},
        {"proof before the share", sealedRecord(EXT_ACKNOWLEDGEMENT, features + "1c0040" + PROOF + share), EXT_MALFORMED},
        {"proof followed by an unknown field", sealedRecord(EXT_ACKNOWLEDGEMENT, features + share + "1c0040" + PROOF + "fe0000"),
         EXT_MALFORMED},
        {"proof of 63 bytes", sealedRecord(EXT_ACKNOWLEDGEMENT, features + share + "1c003f" + PROOF.substr(2)),
         EXT_MALFORMED},
        {"proof of 65 bytes", sealedRecord(EXT_ACKNOWLEDGEMENT, features + share + "1c0041" + PROOF + "00"), EXT_MALFORMED},
        {"proof twice", sealedRecord(EXT_ACKNOWLEDGEMENT, features + "1c0040" + PROOF + "1c0040" + PROOF), EXT_MALFORMED},
        {"share of 31 bytes", sealedRecord(EXT_ACKNOWLEDGEMENT, features + "19001f" + SHARE.substr(2)), EXT_MALFORMED},
        {"session id of 17 bytes", sealedRecord(EXT_ACKNOWLEDGEMENT, features + "1a0011" + SID + "00"), EXT_MALFORMED},
        {"cipher 0", sealedRecord(EXT_ACKNOWLEDGEMENT, features + "1b000100"), EXT_MALFORMED},
        {"cipher of two bytes", sealedRecord(EXT_ACKNOWLEDGEMENT, features + "1b00020101"), EXT_MALFORMED},
        {"a cipher this reader does not know", sealedRecord(EXT_ACKNOWLEDGEMENT, features + "1b000109"), EXT_OK},
    };
    for (const Row& row : rows) {
        ExtensionRecord r;
        EXPECT_EQ(row.status, decodeExtension(row.bytes.data(), row.bytes.size(), UNBOUND, &r))
            << row.what;
    }
}

TEST(KeyedFields, RecordsWithoutThemAreAsBefore) {
    // An open sender's probe and an open receiver's reply carry none of them.
    ExtensionRecord open = {};
    open.kind = EXT_PROBE;
    uint8_t out[64];
    size_t used = 0;
    ASSERT_EQ(EXT_OK, encodeExtension(open, UNBOUND, out, sizeof out, &used));
    // With no features and no key fields the probe is a bare header.
    EXPECT_EQ(EXTENSION_HEADER_SIZE, used);
    ExtensionRecord back;
    ASSERT_EQ(EXT_OK, decodeExtension(out, used, UNBOUND, &back));
    // Cipher has no flag of its own: 0 means absent, which works because a cipher field holding 0
    // is refused.
    EXPECT_FALSE(back.hasKeyShare || back.hasSessionId || back.hasKeyProof || back.cipher);
}
