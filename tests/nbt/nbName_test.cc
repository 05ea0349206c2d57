// NetBIOS name encoding and decoding as bytes.
#include "nbt/nbName.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hexBytes.h"

namespace {

// The 16-byte field as the control-block routines fill it: zero bytes after the text.
std::vector<uint8_t> field(const char* text) {
    // A text of 16 characters fills the field and leaves no zero byte, and a longer one is cut at
    // 16, since strnlen stops at NB_NAME_SIZE.
    std::vector<uint8_t> f(NB_NAME_SIZE, 0);
    memcpy(f.data(), text, strnlen(text, NB_NAME_SIZE));
    return f;
}

// The result is cut to w.pos, so a test compares just the bytes written and not the unused rest of
// the buffer. EXPECT_EQ is needed here because gtest's ASSERT macros work only in functions that
// return void.
std::vector<uint8_t> encode(const std::vector<uint8_t>& name, const char* scope) {
    uint8_t out[NB_ENCODED_NAME_MAX + 8];
    WireWriter w = {out, sizeof out, 0};
    EXPECT_EQ(WIRE_OK, putNbName(&w, name.data(), scope));
    return std::vector<uint8_t>(out, out + w.pos);
}

// Each byte gives two letters, high half first, each half added to 'A'. 'F' is 0x46, so it becomes
// 'E' (4) and 'G' (6). The last row covers the ends of the range: 00 gives AA, FF gives PP, 0F
// gives AP and F0 gives PA.
TEST(NbName, FirstLevelEncodingSplitsEveryByteIntoTwoLetters) {
    struct Row {
        std::vector<uint8_t> name;
        const char* letters;
    } rows[] = {
        // The example of RFC 1001 section 14.1, padded with blanks as that example is.
        {bytes("'FRED' 20 20 20 20 20 20 20 20 20 20 20 20"), "EGFCEFEECACACACACACACACACACACACA"},
        // Our names are padded with zero bytes, the 16th byte included.
        {field("FRED"), "EGFCEFEEAAAAAAAAAAAAAAAAAAAAAAAA"},
        {field("*"), "CKAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
        // An 8-character identity makes a 16-character receiver name with no zero byte.
        {field("ABCDEFGH_SKIFRCV"), "EBECEDEEEFEGEHEIFPFDELEJEGFCEDFG"},
        // ... and a 15-character sender name with one.
        {field("ABCDEFGH_SKIFMT"), "EBECEDEEEFEGEHEIFPFDELEJEGENFEAA"},
        {bytes("00 FF 0F F0 00 00 00 00 00 00 00 00 00 00 00 01"),
         "AAPPAPPAAAAAAAAAAAAAAAAAAAAAAAAB"},
    };
    for (const Row& r : rows) {
        char out[2 * NB_NAME_SIZE];
        firstLevelEncode(r.name.data(), out);
        // The 32 letters carry no terminating zero, so the string is built with an explicit
        // length.
        EXPECT_EQ(r.letters, std::string(out, sizeof out));
    }
}

// The leading 0x20 is the label length, 32 letters. The dots of the scope are not stored: each
// label has its own length byte instead, and a zero length ends the name. With an empty scope the
// whole is 1 + 32 + 1 = 34 bytes.
TEST(NbName, EncodedNameIsOneLabelThenTheScopeLabels) {
    EXPECT_EQ(bytes("20 'EGFCEFEEAAAAAAAAAAAAAAAAAAAAAAAA' 00"), encode(field("FRED"), ""));
    EXPECT_EQ(bytes("20 'EGFCEFEEAAAAAAAAAAAAAAAAAAAAAAAA' 07 'NETBIOS' 03 'COM' 00"),
              encode(field("FRED"), "NETBIOS.COM"));
}

TEST(NbName, DecodingGivesBackNameAndScope) {
    for (const char* scope : {"", "NETBIOS.COM", "a.b.c"}) {
        std::vector<uint8_t> wire = encode(field("ABCDEFGH_SKIFRCV"), scope);
        wire.push_back(0xEE);  // what follows the name stays unread
        WireReader r = {wire.data(), wire.size(), 0};
        uint8_t name[NB_NAME_SIZE];
        char got[NB_SCOPE_SIZE];
        ASSERT_EQ(WIRE_OK, readNbName(&r, false, name, got)) << scope;
        EXPECT_EQ(field("ABCDEFGH_SKIFRCV"), std::vector<uint8_t>(name, name + NB_NAME_SIZE));
        EXPECT_STREQ(scope, got);
        // The position must stop after the name's closing zero byte, which is one short of the
        // size because of the 0xEE added above.
        EXPECT_EQ(wire.size() - 1, r.pos);
    }
}

TEST(NbName, PointerLeadsBackToAnEarlierName) {
    // A name at offset 2, then at offset 36 a pointer to it.
    std::vector<uint8_t> wire = bytes("AA BB");
    std::vector<uint8_t> name = encode(field("FRED"), "X");
    wire.insert(wire.end(), name.begin(), name.end());
    // With scope "X" the name takes 33 + 2 + 1 = 36 bytes, and two bytes stand before it, so the
    // pointer lies at 2 + 36 = 38.
    size_t pointerAt = wire.size();
    // In C0 02 the top two bits mark a pointer and the other 14 give the offset, here 2. The 0x99
    // behind it must stay unread.
    wire.insert(wire.end(), {0xC0, 0x02, 0x99});
    WireReader r = {wire.data(), wire.size(), pointerAt};
    uint8_t got[NB_NAME_SIZE];
    char scope[NB_SCOPE_SIZE];
    ASSERT_EQ(WIRE_OK, readNbName(&r, true, got, scope));
    EXPECT_EQ(field("FRED"), std::vector<uint8_t>(got, got + NB_NAME_SIZE));
    EXPECT_STREQ("X", scope);
    EXPECT_EQ(pointerAt + 2, r.pos);  // the reader goes on after the pointer
    // A session packet carries no pointers.
    r.pos = pointerAt;
    EXPECT_EQ(WIRE_MALFORMED, readNbName(&r, false, got, scope));
    EXPECT_EQ(pointerAt, r.pos);
}

TEST(NbName, MalformedNamesFailAndLeaveTheReaderInPlace) {
    const std::string letters = "'EGFCEFEEAAAAAAAAAAAAAAAAAAAAAAAA'";
    struct Row {
        const char* why;
        std::string wire;
        // Where reading begins. It matters for the loop row: the pointer at offset 4 leads to 2,
        // and the pointer there leads to 4 again, so a reader that followed blindly would never
        // end.
        size_t start;
    } rows[] = {
        {"name label of 31 letters", "1F 'EGFCEFEEAAAAAAAAAAAAAAAAAAAAAAA' 00", 0},
        {"letter beyond P", "20 'QGFCEFEEAAAAAAAAAAAAAAAAAAAAAAAA' 00", 0},
        {"lower-case letter", "20 'eGFCEFEEAAAAAAAAAAAAAAAAAAAAAAAA' 00", 0},
        {"no name label", "00", 0},
        {"label type 01", "20 " + letters + " 43 'A' 00", 0},
        {"label type 10", "20 " + letters + " 83 'A' 00", 0},
        {"pointer to itself", "C0 00", 0},
        {"pointer forward", "C0 02 20 " + letters + " 00", 0},
        {"pointers in a loop", "00 00 C0 04 C0 02", 4},
        {"dot inside a scope label", "20 " + letters + " 03 'a.b' 00", 0},
        {"zero byte inside a scope label", "20 " + letters + " 03 61 00 62 00", 0},
    };
    // A scope comes back as zero-terminated text with dots between its labels. A dot inside a
    // label would read like two labels and a zero byte would cut the text short, so both kinds of
    // label are refused.
    for (const Row& row : rows) {
        std::vector<uint8_t> wire = bytes(row.wire);
        WireReader r = {wire.data(), wire.size(), row.start};
        uint8_t name[NB_NAME_SIZE];
        char scope[NB_SCOPE_SIZE];
        // Pointers are allowed here, so the pointer rows fail because of where they lead and not
        // because a pointer is present.
        EXPECT_EQ(WIRE_MALFORMED, readNbName(&r, true, name, scope)) << row.why;
        EXPECT_EQ(row.start, r.pos) << row.why;
    }
}

TEST(NbName, EveryCutOfAnEncodedNameIsTruncated) {
    std::vector<uint8_t> wire = encode(field("FRED"), "NETBIOS.COM");
    // The wire form is 33 + 8 + 4 + 1 = 46 bytes, and lengths 0 to 45 are tried. Even when just
    // the closing zero is missing, the answer is WIRE_TRUNCATED and not WIRE_MALFORMED, so a
    // caller can tell an incomplete name from a bad one.
    for (size_t n = 0; n < wire.size(); ++n) {
        WireReader r = {wire.data(), n, 0};
        uint8_t name[NB_NAME_SIZE];
        char scope[NB_SCOPE_SIZE];
        EXPECT_EQ(WIRE_TRUNCATED, readNbName(&r, true, name, scope)) << n;
        EXPECT_EQ(0u, r.pos);
    }
}

TEST(NbName, ScopeLongerThanAnEncodedNameHoldsIsRefused) {
    // 220 characters of scope make a name of exactly 255 bytes; one more is too many.
    std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                          std::string(63, 'c') + "." + std::string(28, 'd');
    ASSERT_EQ(220u, longest.size());
    // The name label takes 33 bytes, the three 63-character labels 64 each, the last one 29 and
    // the closing zero 1: 33 + 192 + 29 + 1 = 255.
    std::vector<uint8_t> wire = encode(field("FRED"), longest.c_str());
    EXPECT_EQ(255u, wire.size());
    WireReader r = {wire.data(), wire.size(), 0};
    uint8_t name[NB_NAME_SIZE];
    char scope[NB_SCOPE_SIZE];
    ASSERT_EQ(WIRE_OK, readNbName(&r, false, name, scope));
    EXPECT_EQ(longest, scope);

    // Read from the wire, a longer one fails even though every label is well formed.
    std::vector<uint8_t> over = wire;
    // The extra label goes in before the closing zero. Its length byte and letter make the name
    // 257 bytes.
    over.insert(over.end() - 1, {0x01, 'z'});
    WireReader o = {over.data(), over.size(), 0};
    EXPECT_EQ(WIRE_MALFORMED, readNbName(&o, false, name, scope));

    // The buffer has room for more than 255 bytes, so the refusal below comes from the limit on
    // names and not from lack of space.
    uint8_t out[300];
    WireWriter w = {out, sizeof out, 0};
    EXPECT_EQ(WIRE_MALFORMED, putNbName(&w, name, (longest + "z").c_str()));
    EXPECT_EQ(0u, w.pos);
}

TEST(NbName, ScopeTexts) {
    for (const char* ok : {"", "a", "NETBIOS.COM", "x.y.z"}) EXPECT_TRUE(validScope(ok)) << ok;
    // One character more than the 63 that a label may hold. An empty scope is valid, but an empty
    // label at either end or between two dots is not.
    std::string label64(64, 'q');
    for (std::string bad :
         {std::string("."), std::string("a."), std::string(".a"), std::string("a..b"), label64})
        EXPECT_FALSE(validScope(bad.c_str())) << bad;
}

TEST(NbName, NoRoomLeavesTheWriterInPlace) {
    // The name needs 34 bytes, so only the closing zero does not fit. The position must still be 0
    // afterwards, with no part of the name counted as written.
    uint8_t out[33];
    WireWriter w = {out, sizeof out, 0};
    EXPECT_EQ(WIRE_NO_ROOM, putNbName(&w, field("FRED").data(), ""));
    EXPECT_EQ(0u, w.pos);
}

TEST(NbName, BlankAndZeroPaddingAreTheSameName) {
    auto name = [](const char* text, uint8_t type) {
        std::vector<uint8_t> n(NB_NAME_SIZE, 0);
        memcpy(n.data(), text, strlen(text));
        // The 16th byte is set apart from the text because it is compared exactly: 0 and 0x20
        // there make different names, although both count as padding in the 15 bytes before it.
        n[NB_NAME_SIZE - 1] = type;
        return n;
    };
    struct Row {
        std::vector<uint8_t> a, b;
        bool same;
    } rows[] = {
        {name("JOE_SKIFRCV", 0), name("JOE_SKIFRCV    ", 0), true},
        {name("JOE_SKIFRCV", 0), name("JOE_SKIFRCV", 0), true},
        {name("JOE_SKIFRCV  \0 ", 0), name("JOE_SKIFRCV", 0), true},
        {name("JOE_SKIFRCV", 0), name("JOE_SKIFRCV", 0x20), false},
        {name("JOE_SKIFRCV", 0), name("JOE_SKIFRC", 0), false},
        {name("JOE SKIFRCV", 0), name("JOE", 0), false},  // a blank inside the name counts
        {name("", 0), name("               ", 0), true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.same, samePaddedName(r.a.data(), r.b.data()));
        // The comparison must give the same answer with the two names exchanged, whichever of them
        // has the blanks.
        EXPECT_EQ(r.same, samePaddedName(r.b.data(), r.a.data()));
    }
}

}  // namespace
