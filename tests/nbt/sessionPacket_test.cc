// Session service packets as bytes.
#include "nbt/sessionPacket.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hexBytes.h"

namespace {

// The bytes not listed are zero, so both names are zero-padded to the full size.
const uint8_t RCV[NB_NAME_SIZE] = {'R', 'C', 'V'};
const uint8_t SND[NB_NAME_SIZE] = {'S', 'N', 'D'};

std::vector<uint8_t> header(uint8_t type, uint32_t length) {
    uint8_t out[SESSION_HEADER_SIZE];
    encodeSessionHeader(type, length, out);
    return std::vector<uint8_t>(out, out + sizeof out);
}

TEST(SessionPacket, HeadersOfEveryFrame) {
    // The first byte is the type, the second the flags, and the last two the low 16 bits of the
    // length with the high byte first: 20000 is 0x4E20.
    EXPECT_EQ(bytes("00 00 00 00"), header(SESSION_MESSAGE, 0));
    EXPECT_EQ(bytes("00 00 4E 20"), header(SESSION_MESSAGE, 20000));
    EXPECT_EQ(bytes("00 00 FF FF"), header(SESSION_MESSAGE, 65535));
    // Beyond 16 bits the low bit of FLAGS carries bit 16 of the length.
    EXPECT_EQ(bytes("00 01 00 00"), header(SESSION_MESSAGE, 65536));
    // The largest length has 17 bits, 0x1FFFF or 131071: the flag bit and both length bytes full.
    EXPECT_EQ(bytes("00 01 FF FF"), header(SESSION_MESSAGE, SESSION_LENGTH_MAX));
    EXPECT_EQ(bytes("82 00 00 00"), header(SESSION_POSITIVE, 0));
    EXPECT_EQ(bytes("85 00 00 00"), header(SESSION_KEEP_ALIVE, 0));
}

TEST(SessionPacket, DecodesHeadersTheTypesAllow) {
    // In rows that fail, type and length are only placeholders: the loop moves on before comparing
    // them.
    struct Row {
        std::string wire;
        int rc;
        uint8_t type;
        uint32_t length;
    } rows[] = {
        {"00 00 4E 20", WIRE_OK, SESSION_MESSAGE, 20000},
        {"00 01 FF FF", WIRE_OK, SESSION_MESSAGE, 0x1FFFF},
        {"81 00 00 44", WIRE_OK, SESSION_REQUEST, 68},
        {"82 00 00 00", WIRE_OK, SESSION_POSITIVE, 0},
        {"83 00 00 01", WIRE_OK, SESSION_NEGATIVE, 1},
        {"84 00 00 06", WIRE_OK, SESSION_RETARGET, 6},
        {"85 00 00 00", WIRE_OK, SESSION_KEEP_ALIVE, 0},
        {"00 02 00 00", WIRE_MALFORMED, 0, 0},  // reserved flag bit
        {"86 00 00 00", WIRE_MALFORMED, 0, 0},  // unknown type
        {"82 00 00 01", WIRE_MALFORMED, 0, 0},
        {"83 00 00 02", WIRE_MALFORMED, 0, 0},
        {"84 00 00 04", WIRE_MALFORMED, 0, 0},
        {"85 00 00 04", WIRE_MALFORMED, 0, 0},
        {"81 00 02 00", WIRE_MALFORMED, 0, 0},  // longer than two names can be
        {"00 00 00", WIRE_TRUNCATED, 0, 0},
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> wire = bytes(r.wire);
        SessionHeader h = {};
        // The length is judged together with the type. A positive response and a keep-alive carry
        // nothing, a negative response 1 byte and a retarget 6, so any other length tried here for
        // them is malformed even though all four header bytes are present.
        EXPECT_EQ(r.rc, decodeSessionHeader(wire.data(), wire.size(), &h)) << r.wire;
        if (r.rc != WIRE_OK) continue;
        EXPECT_EQ(r.type, h.type) << r.wire;
        EXPECT_EQ(r.length, h.length) << r.wire;
    }
}

TEST(SessionPacket, SessionRequestCarriesCalledThenCallingName) {
    // Each name byte becomes two letters, one for each half counted from 'A': 'R' is 0x52 and
    // gives "FC", and each zero byte of the padding gives "AA". A name therefore takes 32 letters,
    // plus a length byte of 0x20 and a closing zero: 34 bytes, or 0x44 for two.
    const std::string request =
        "81 00 00 44 20 'FCEDFGAAAAAAAAAAAAAAAAAAAAAAAAAA' 00 20 "
        "'FDEOEEAAAAAAAAAAAAAAAAAAAAAAAAAA' 00";
    uint8_t out[SESSION_HEADER_SIZE + SESSION_REQUEST_TRAILER_MAX];
    size_t used;
    ASSERT_EQ(WIRE_OK, encodeSessionRequest(RCV, SND, "", out, sizeof out, &used));
    EXPECT_EQ(bytes(request), std::vector<uint8_t>(out, out + used));

    std::vector<uint8_t> wire = bytes(request);
    uint8_t called[NB_NAME_SIZE], calling[NB_NAME_SIZE];
    char scope[NB_SCOPE_SIZE];
    ASSERT_EQ(WIRE_OK,
              decodeSessionRequest(wire.data() + 4, wire.size() - 4, called, calling, scope));
    // Both names are compared because a decoder that swapped them would still return WIRE_OK.
    EXPECT_EQ(0, memcmp(RCV, called, NB_NAME_SIZE));
    EXPECT_EQ(0, memcmp(SND, calling, NB_NAME_SIZE));
    // Tries each proper prefix of the trailer, 0 to 67 bytes. The cut may fall inside a label or
    // exactly between the names; the test leaves open which error is returned.
    for (size_t n = 0; n < wire.size() - 4; ++n)
        EXPECT_NE(WIRE_OK, decodeSessionRequest(wire.data() + 4, n, called, calling, scope)) << n;

    // Scoped names carry the scope in both.
    ASSERT_EQ(WIRE_OK, encodeSessionRequest(RCV, SND, "LAN", out, sizeof out, &used));
    // The scope adds a length byte and three letters to the 34 bytes of a name, which makes 38 for
    // each name and 80 bytes with the header.
    EXPECT_EQ(SESSION_HEADER_SIZE + 2 * 38, used);
    ASSERT_EQ(WIRE_OK, decodeSessionRequest(out + 4, used - 4, called, calling, scope));
    EXPECT_STREQ("LAN", scope);
}

TEST(SessionPacket, SessionRequestsThatBreakTheFormatAreRefused) {
    // The trailing space lets the pieces be joined into one string for bytes().
    const std::string rcv = "20 'FCEDFGAAAAAAAAAAAAAAAAAAAAAAAAAA' 00 ";
    const std::string snd = "20 'FDEOEEAAAAAAAAAAAAAAAAAAAAAAAAAA' 00 ";
    const std::string sndLan = "20 'FDEOEEAAAAAAAAAAAAAAAAAAAAAAAAAA' 03 'LAN' 00 ";
    // In order: the calling name is missing, a byte follows the second name, the two names differ
    // in scope, and a compression pointer stands where the second name belongs.
    for (std::string trailer : {rcv, rcv + snd + "00", rcv + sndLan, rcv + "C0 00"}) {
        std::vector<uint8_t> wire = bytes(trailer);
        uint8_t called[NB_NAME_SIZE], calling[NB_NAME_SIZE];
        char scope[NB_SCOPE_SIZE];
        EXPECT_NE(WIRE_OK, decodeSessionRequest(wire.data(), wire.size(), called, calling, scope))
            << trailer;
    }
}

TEST(SessionPacket, NegativeResponseAndRetarget) {
    uint8_t negative[SESSION_HEADER_SIZE + 1];
    // The encoder writes header and reason together, so the caller's array needs all 5 bytes.
    encodeNegativeResponse(REFUSE_NOT_LISTENING_FOR_CALLING, negative);
    EXPECT_EQ(bytes("83 00 00 01 81"), std::vector<uint8_t>(negative, negative + 5));

    // decodeRetarget() takes only the 6 bytes after the header. Address and port come out in host
    // order.
    std::vector<uint8_t> retarget = bytes("7F 00 00 07 12 34");
    Retarget t;
    ASSERT_EQ(WIRE_OK, decodeRetarget(retarget.data(), retarget.size(), &t));
    EXPECT_EQ(0x7F000007u, t.address);
    EXPECT_EQ(0x1234, t.port);
    // Any length from 0 to 5 counts as truncated, so a caller can tell missing bytes from a bad
    // packet.
    for (size_t n = 0; n < retarget.size(); ++n)
        EXPECT_EQ(WIRE_TRUNCATED, decodeRetarget(retarget.data(), n, &t)) << n;
}

}  // namespace
