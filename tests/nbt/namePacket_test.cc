// Name service packets as bytes: every packet the service builds, and what it reads.
#include "nbt/namePacket.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hexBytes.h"
#include "nbt/nameTable.h"

namespace {

// Each name byte becomes two letters, one per half-byte, counted from 'A': 'S' is 0x53, so 5 gives
// 'F' and 3 gives 'D', and a zero byte gives "AA". Sixteen bytes make 32 letters, hence the
// leading length 0x20; the final 00 ends the name. The whole takes 34 bytes on the wire.
const std::string SND = "20 'FDEOEEAAAAAAAAAAAAAAAAAAAAAAAAAA' 00";  // "SND" and 13 zero bytes

// Builds the question-only base that the helpers below extend. The fixed transaction id is the "12
// 34" that opens every expected wire string, and clearing the struct first leaves the rest of the
// name, the scope and the record fields at zero.
NamePacket packet(uint8_t opcode, uint8_t flags) {
    NamePacket p = {};
    p.transactionId = 0x1234;
    p.opcode = opcode;
    p.nmFlags = flags;
    memcpy(p.name, "SND", 3);
    p.hasQuestion = true;
    p.questionType = RR_TYPE_NB;
    return p;
}

// Takes the packet by value, so the record is added to a copy and calls can be nested inside a
// table row. The address is an integer whose highest byte goes out first: 0x7F000002 becomes 7F 00
// 00 02.
NamePacket withRecord(NamePacket p, uint32_t ttl) {
    p.hasRecord = true;
    p.recordType = RR_TYPE_NB;
    p.ttl = ttl;
    p.address = 0x7F000002;
    p.addressCount = 1;
    return p;
}

// Replaces the whole flags word that precedes the address in the record data. Rows that don't use
// this helper keep 0 and expect "00 00" there; NB_FLAG_ONT_P gives "20 00" and NB_FLAG_ONT_H gives
// "60 00".
NamePacket ownedBy(NamePacket p, uint16_t nbFlags) {
    p.nbFlags = nbFlags;
    return p;
}

// Turns a request into an answer: the question goes and the record stays. The header counts change
// from "00 01 00 00 00 00 00 01" to "00 00 00 01 00 00 00 00", so the record moves from the
// additional section to the answer section, and its name is written in full because there is no
// question name to point back to.
NamePacket response(uint8_t opcode, uint8_t flags, uint8_t rcode, uint32_t ttl) {
    NamePacket p = withRecord(packet(opcode, flags), ttl);
    p.response = true;
    p.hasQuestion = false;
    p.questionType = 0;
    p.rcode = rcode;
    return p;
}

// One packet in both forms, the struct and its bytes, so the encoding and decoding tests share a
// single table and cannot drift apart.
struct Case {
    const char* what;
    NamePacket packet;
    std::string wire;
};

// Every packet that the service sends, with its bytes worked out from RFC 1002 section 4.2.
std::vector<Case> cases() {
    // Type NB (00 20) and class IN (00 01), which close the question. In a request with a record,
    // "C0 0C" follows: a pointer to offset 12, where the question's name starts right after the
    // 12-byte header.
    const std::string record = " 00 20 00 01 ";
    // The second pair of bytes packs response bit, opcode, flags and rcode. For AD 86: 0x8000
    // marks a response, opcode 5 shifted left by 11 adds 0x2800, AA, RD and RA add 0x0400, 0x0100
    // and 0x0080, and the rcode is 6. In the records, 00 04 93 E0 is a TTL of 300000 and 00 06
    // counts the data bytes, 2 of flags and 4 of address.
    return {
        {"NAME REGISTRATION REQUEST, broadcast",
         withRecord(packet(NAME_OP_REGISTRATION, NM_RD | NM_B), NAME_TTL_S),
         "12 34 29 10 00 01 00 00 00 00 00 01 " + SND + record +
             "C0 0C 00 20 00 01 00 04 93 E0 00 06 00 00 7F 00 00 02"},
        {"NAME OVERWRITE DEMAND, broadcast",
         withRecord(packet(NAME_OP_REGISTRATION, NM_B), NAME_TTL_S),
         "12 34 28 10 00 01 00 00 00 00 00 01 " + SND + record +
             "C0 0C 00 20 00 01 00 04 93 E0 00 06 00 00 7F 00 00 02"},
        {"NAME RELEASE REQUEST, broadcast", withRecord(packet(NAME_OP_RELEASE, NM_B), 0),
         "12 34 30 10 00 01 00 00 00 00 00 01 " + SND + record +
             "C0 0C 00 20 00 01 00 00 00 00 00 06 00 00 7F 00 00 02"},
        {"NAME QUERY REQUEST, broadcast", packet(NAME_OP_QUERY, NM_RD | NM_B),
         "12 34 01 10 00 01 00 00 00 00 00 00 " + SND + record},
        {"POSITIVE NAME QUERY RESPONSE", response(NAME_OP_QUERY, NM_AA | NM_RD, 0, NAME_TTL_S),
         "12 34 85 00 00 00 00 01 00 00 00 00 " + SND +
             " 00 20 00 01 00 04 93 E0 00 06 00 00 7F 00 00 02"},
        {"NEGATIVE NAME REGISTRATION RESPONSE",
         response(NAME_OP_REGISTRATION, NM_AA | NM_RD | NM_RA, NAME_RCODE_ACT_ERR, 0),
         "12 34 AD 86 00 00 00 01 00 00 00 00 " + SND +
             " 00 20 00 01 00 00 00 00 00 06 00 00 7F 00 00 02"},
        // To the name server: unicast, so B is clear; the owner's node type is in the ONT bits.
        {"NAME REGISTRATION REQUEST of a P-node",
         ownedBy(withRecord(packet(NAME_OP_REGISTRATION, NM_RD), NAME_TTL_S), NB_FLAG_ONT_P),
         "12 34 29 00 00 01 00 00 00 00 00 01 " + SND + record +
             "C0 0C 00 20 00 01 00 04 93 E0 00 06 20 00 7F 00 00 02"},
        {"NAME REGISTRATION REQUEST of an H-node",
         ownedBy(withRecord(packet(NAME_OP_REGISTRATION, NM_RD), NAME_TTL_S), NB_FLAG_ONT_H),
         "12 34 29 00 00 01 00 00 00 00 00 01 " + SND + record +
             "C0 0C 00 20 00 01 00 04 93 E0 00 06 60 00 7F 00 00 02"},
        {"NAME OVERWRITE REQUEST & DEMAND, to the server",
         ownedBy(withRecord(packet(NAME_OP_REGISTRATION, 0), NAME_TTL_S), NB_FLAG_ONT_P),
         "12 34 28 00 00 01 00 00 00 00 00 01 " + SND + record +
             "C0 0C 00 20 00 01 00 04 93 E0 00 06 20 00 7F 00 00 02"},
        {"NAME REFRESH REQUEST",
         ownedBy(withRecord(packet(NAME_OP_REFRESH, 0), NAME_TTL_S), NB_FLAG_ONT_H),
         "12 34 40 00 00 01 00 00 00 00 00 01 " + SND + record +
             "C0 0C 00 20 00 01 00 04 93 E0 00 06 60 00 7F 00 00 02"},
        {"NAME RELEASE REQUEST, to the server",
         ownedBy(withRecord(packet(NAME_OP_RELEASE, 0), 0), NB_FLAG_ONT_P),
         "12 34 30 00 00 01 00 00 00 00 00 01 " + SND + record +
             "C0 0C 00 20 00 01 00 00 00 00 00 06 20 00 7F 00 00 02"},
        {"NAME QUERY REQUEST, to the server", packet(NAME_OP_QUERY, NM_RD),
         "12 34 01 00 00 01 00 00 00 00 00 00 " + SND + record},
    };
}

TEST(NamePacket, EncodesEveryPacketTheServiceSends) {
    for (const Case& c : cases()) {
        uint8_t out[NAME_PACKET_MAX];
        size_t used = 0;
        // ASSERT rather than EXPECT, because after a failed encode neither the buffer nor the
        // length can be compared.
        ASSERT_EQ(WIRE_OK, encodeNamePacket(c.packet, out, sizeof out, &used)) << c.what;
        // Comparing vectors of the used length catches a packet that is too short or too long as
        // well as a wrong byte.
        EXPECT_EQ(bytes(c.wire), std::vector<uint8_t>(out, out + used)) << c.what;
    }
}

// Runs the same table backwards. The queries carry no record, so for them the decoder has to
// report ttl, address and addressCount as 0, the values packet() leaves in the expected struct.
TEST(NamePacket, DecodesWhatItEncodes) {
    for (const Case& c : cases()) {
        std::vector<uint8_t> wire = bytes(c.wire);
        NamePacket p;
        ASSERT_EQ(WIRE_OK, decodeNamePacket(wire.data(), wire.size(), &p)) << c.what;
        const NamePacket& e = c.packet;
        EXPECT_EQ(e.transactionId, p.transactionId) << c.what;
        EXPECT_EQ(e.response, p.response) << c.what;
        EXPECT_EQ(e.opcode, p.opcode) << c.what;
        EXPECT_EQ(e.nmFlags, p.nmFlags) << c.what;
        EXPECT_EQ(e.rcode, p.rcode) << c.what;
        // Compares the full name field, so the zero padding has to come back too and not just the
        // three letters.
        EXPECT_EQ(0, memcmp(e.name, p.name, NB_NAME_SIZE)) << c.what;
        EXPECT_EQ(e.hasQuestion, p.hasQuestion) << c.what;
        EXPECT_EQ(e.questionType, p.questionType) << c.what;
        EXPECT_EQ(e.hasRecord, p.hasRecord) << c.what;
        EXPECT_EQ(e.ttl, p.ttl) << c.what;
        EXPECT_EQ(e.address, p.address) << c.what;
        EXPECT_EQ(e.addressCount, p.addressCount) << c.what;
    }
}

TEST(NamePacket, EveryCutOfAPacketFailsToDecode) {
    for (const Case& c : cases()) {
        std::vector<uint8_t> wire = bytes(c.wire);
        // The loop stops one short of the full size, because the whole packet does decode. It
        // starts at an empty packet and cuts inside the header, the name and the record alike: a
        // query is 12 + 34 + 4 = 50 bytes, and at 49 it still lacks the last byte of its class.
        for (size_t n = 0; n < wire.size(); ++n) {
            NamePacket p;
            EXPECT_NE(WIRE_OK, decodeNamePacket(wire.data(), n, &p)) << c.what << " " << n;
        }
    }
}

// The name server's answers, with their bytes worked out from RFC 1002 section 4.2; a server
// writes the name in full in its answers.
struct Answer {
    const char* what;
    // The complete packet, which is both the decoder's input and the expected result of encoding
    // it again.
    std::string wire;
    uint8_t opcode;
    uint8_t nmFlags;
    uint8_t rcode;
    // NB in every row but the negative query answer, which carries type NULL (00 0A) with no data
    // at all.
    uint16_t recordType;
    uint32_t ttl;
    uint32_t address;
    // Number of 6-byte entries in the record data: 1 where an address follows. The WACK has only 2
    // bytes of flags and the negative query answer has nothing, so both expect 0 here and address
    // 0.
    uint16_t addressCount;
};

std::vector<Answer> serverAnswers() {
    // The part the answers share: no question, one answer record, then the name. A row puts the id
    // and flag word in front and the record's type, class, TTL and data behind; a TTL of 00 00 54
    // 60, for example, is 21600.
    const std::string head = " 00 00 00 01 00 00 00 00 " + SND;
    return {
        {"POSITIVE NAME REGISTRATION RESPONSE",
         "12 34 AD 80" + head + " 00 20 00 01 00 00 54 60 00 06 20 00 0A D5 01 02",
         NAME_OP_REGISTRATION, NM_AA | NM_RD | NM_RA, NAME_RCODE_OK, RR_TYPE_NB, 21600, 0x0AD50102,
         1},
        {"END-NODE CHALLENGE REGISTRATION RESPONSE (RA clear), naming the owner",
         "12 34 AD 00" + head + " 00 20 00 01 00 00 54 60 00 06 20 00 0A D5 01 03",
         NAME_OP_REGISTRATION, NM_AA | NM_RD, NAME_RCODE_OK, RR_TYPE_NB, 21600, 0x0AD50103, 1},
        {"NEGATIVE NAME REGISTRATION RESPONSE, conflict",
         "12 34 AD 87" + head + " 00 20 00 01 00 00 00 00 00 06 20 00 0A D5 01 02",
         NAME_OP_REGISTRATION, NM_AA | NM_RD | NM_RA, NAME_RCODE_CFT_ERR, RR_TYPE_NB, 0, 0x0AD50102,
         1},
        {"WAIT FOR ACKNOWLEDGEMENT RESPONSE, echoing the request's flags",
         "12 34 BC 00" + head + " 00 20 00 01 00 00 00 3C 00 02 29 00", NAME_OP_WACK, NM_AA,
         NAME_RCODE_OK, RR_TYPE_NB, 60, 0, 0},
        {"POSITIVE NAME QUERY RESPONSE from the server",
         "12 34 85 80" + head + " 00 20 00 01 00 00 54 60 00 06 60 00 0A D5 01 02", NAME_OP_QUERY,
         NM_AA | NM_RD | NM_RA, NAME_RCODE_OK, RR_TYPE_NB, 21600, 0x0AD50102, 1},
        {"NEGATIVE NAME QUERY RESPONSE", "12 34 85 83" + head + " 00 0A 00 01 00 00 00 00 00 00",
         NAME_OP_QUERY, NM_AA | NM_RD | NM_RA, NAME_RCODE_NAM_ERR, RR_TYPE_NULL, 0, 0, 0},
        {"POSITIVE NAME RELEASE RESPONSE",
         "12 34 B4 00" + head + " 00 20 00 01 00 00 00 00 00 06 20 00 0A D5 01 02", NAME_OP_RELEASE,
         NM_AA, NAME_RCODE_OK, RR_TYPE_NB, 0, 0x0AD50102, 1},
    };
}

TEST(NamePacket, ReadsTheNameServersAnswers) {
    for (const Answer& a : serverAnswers()) {
        std::vector<uint8_t> wire = bytes(a.wire);
        NamePacket p;
        ASSERT_EQ(WIRE_OK, decodeNamePacket(wire.data(), wire.size(), &p)) << a.what;
        EXPECT_EQ(0x1234, p.transactionId) << a.what;
        EXPECT_TRUE(p.response) << a.what;
        EXPECT_EQ(a.opcode, p.opcode) << a.what;
        EXPECT_EQ(a.nmFlags, p.nmFlags) << a.what;
        EXPECT_EQ(a.rcode, p.rcode) << a.what;
        // Four bytes are compared so that the zero after "SND" is checked as well.
        EXPECT_EQ(0, memcmp("SND", p.name, 4)) << a.what;
        EXPECT_FALSE(p.hasQuestion) << a.what;
        EXPECT_TRUE(p.hasRecord) << a.what;
        EXPECT_EQ(a.recordType, p.recordType) << a.what;
        EXPECT_EQ(a.ttl, p.ttl) << a.what;
        EXPECT_EQ(a.address, p.address) << a.what;
        EXPECT_EQ(a.addressCount, p.addressCount) << a.what;
        // What was read is written back to the same bytes, so that nothing is lost on the way.
        uint8_t out[NAME_PACKET_MAX];
        size_t used = 0;
        // This also covers what Answer has no field for: the flags before the address, such as 20
        // 00, and the WACK's two data bytes 29 00. If the decoder dropped either, the bytes
        // written here would differ from those read.
        ASSERT_EQ(WIRE_OK, encodeNamePacket(p, out, sizeof out, &used)) << a.what;
        EXPECT_EQ(wire, std::vector<uint8_t>(out, out + used)) << a.what;
        // Must come last, since these decodes reuse p and may overwrite the fields checked and
        // encoded above.
        for (size_t n = 0; n < wire.size(); ++n)
            EXPECT_NE(WIRE_OK, decodeNamePacket(wire.data(), n, &p)) << a.what << " " << n;
    }
}

TEST(NamePacket, ReadsOtherNodesForms) {
    // A registration whose record repeats the name in full, with a scope and a group flag.
    std::string named = "20 'FDEOEEAAAAAAAAAAAAAAAAAAAAAAAAAA' 03 'LAN' 00";
    // The scope is a second label between the encoded name and the closing 00. The record spells
    // out the whole name again where the service's own packets use the pointer C0 0C, so the
    // decoder has to accept both forms.
    std::vector<uint8_t> full =
        bytes("00 07 29 10 00 01 00 00 00 00 00 01 " + named + " 00 20 00 01 " + named +
              " 00 20 00 01 00 00 FF FF 00 06 80 00 7F 00 00 09");
    // The three decodes below share this struct, so each result is checked before the next packet
    // is read.
    NamePacket p;
    ASSERT_EQ(WIRE_OK, decodeNamePacket(full.data(), full.size(), &p));
    EXPECT_STREQ("LAN", p.scope);
    EXPECT_EQ(NB_FLAG_GROUP, p.nbFlags);
    EXPECT_EQ(0x7F000009u, p.address);

    // A query response that lists two addresses takes the first.
    std::vector<uint8_t> two =
        bytes("00 08 85 00 00 00 00 01 00 00 00 00 " + SND +
              " 00 20 00 01 00 00 00 00 00 0C 00 00 7F 00 00 05 00 00 7F 00 00 06");
    // The data length 0C is 12, two entries of 6 bytes. The address comes from the first entry,
    // while the count still reports both.
    ASSERT_EQ(WIRE_OK, decodeNamePacket(two.data(), two.size(), &p));
    EXPECT_EQ(0x7F000005u, p.address);
    EXPECT_EQ(2, p.addressCount);

    // A node status request asks for type NBSTAT; it decodes, and the node leaves it be.
    std::vector<uint8_t> status = bytes(
        "00 09 00 10 00 01 00 00 00 00 00 00 20 'CKAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' 00 "
        "00 21 00 01");
    ASSERT_EQ(WIRE_OK, decodeNamePacket(status.data(), status.size(), &p));
    EXPECT_EQ(RR_TYPE_NBSTAT, p.questionType);
}

// The rows keep the rest of the packet well formed, so that the named fault is what the decoder
// has to notice.
TEST(NamePacket, MalformedPacketsAreDropped) {
    // The length rows separate two rules. Length 5 comes with 5 bytes, so it fits the packet and
    // fails only as a multiple of 6; length 0C is a proper multiple but just 6 bytes follow. The
    // WACK row has a 6-byte entry that would be valid in an NB answer to another opcode.
    struct Row {
        const char* why;
        std::string wire;
    } rows[] = {
        {"no question and no record", "12 34 01 10 00 00 00 00 00 00 00 00"},
        {"question class not IN", "12 34 01 10 00 01 00 00 00 00 00 00 " + SND + " 00 20 00 02"},
        {"NB data not a multiple of 6", "12 34 85 00 00 00 00 01 00 00 00 00 " + SND +
                                            " 00 20 00 01 00 00 00 00 00 05 00 00 7F 00 00"},
        {"RDLENGTH beyond the packet", "12 34 85 00 00 00 00 01 00 00 00 00 " + SND +
                                           " 00 20 00 01 00 00 00 00 00 0C 00 00 7F 00 00 02"},
        {"WACK data not the 2 bytes of flags",
         "12 34 BC 00 00 00 00 01 00 00 00 00 " + SND +
             " 00 20 00 01 00 00 00 3C 00 06 00 00 7F 00 00 02"},
        {"more questions than bytes",
         "12 34 01 10 00 02 00 00 00 00 00 00 " + SND + " 00 20 00 01"},
        {"record name pointing at itself",
         "12 34 29 10 00 01 00 00 00 00 00 01 " + SND +
             " 00 20 00 01 C0 32 00 20 00 01 00 00 00 00 00 06 00 00 7F 00 00 02"},
    };
    // In the self-pointing row, C0 32 refers to offset 50, which is 12 bytes of header, 34 of name
    // and 4 of type and class: the pointer's own position. A decoder that followed it without a
    // limit would never return, so this row also guards against a hang.
    for (const Row& r : rows) {
        std::vector<uint8_t> wire = bytes(r.wire);
        NamePacket p;
        EXPECT_NE(WIRE_OK, decodeNamePacket(wire.data(), wire.size(), &p)) << r.why;
    }
}

TEST(NamePacket, TooSmallABufferIsNoRoom) {
    NamePacket p = withRecord(packet(NAME_OP_REGISTRATION, NM_RD | NM_B), 0);
    uint8_t out[NAME_PACKET_MAX];
    size_t full;
    // A first encode with ample room finds the exact size, here 50 bytes up to the end of the
    // question plus 18 for the record, 68 in all. The loop then tries each smaller capacity.
    ASSERT_EQ(WIRE_OK, encodeNamePacket(p, out, sizeof out, &full));
    // A marker outside the range of possible sizes for this packet. It must survive every failed
    // call, which shows that the length is written only on success.
    size_t used = 99;
    for (size_t cap = 0; cap < full; ++cap)
        EXPECT_EQ(WIRE_NO_ROOM, encodeNamePacket(p, out, cap, &used)) << cap;
    EXPECT_EQ(99u, used);
}

}  // namespace
