// The handshake through the records: both ends get one channel only with one secret and one
// view of who is who, and every clear byte of both records counts.
#include "protocol/keyedHandshake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "keyed/keyedStatus.h"
#include "protocol/flow.h"
#include "protocol/message.h"

namespace {

// Plays a keyed handshake between a sender and a receiver in one process, passing a single block
// back and forth as the wire. Ends sets the secrets, the names each side believes in and an
// optional change to either record on its way; run carries out the exchange and returns each
// step's status with both channels in an Outcome. The sender's offer goes out in the probe, the
// receiver answers with a proof, and the sender checks it before its own confirmation is compared.
// Tests then vary one input at a time, or call single steps directly.
ByteSpan spanOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The defaults describe an honest exchange, so a test changes just the member it is about.
struct Ends {
    std::string senderSecret = "K3QF-7XAZ-M2PD-LW4R-BN6T-YH5S-C7GE-VU3J";
    std::string receiverSecret = "K3QF-7XAZ-M2PD-LW4R-BN6T-YH5S-C7GE-VU3J";
    // Each end's view: the sender's own ID and its TO:, the receiver's caller and its own.
    const char* senderSees[3] = {"JOE", "JACK", ""};
    // The case differs from the sender's view, and the handshake still has to succeed: names are
    // matched without regard to case.
    const char* receiverSees[3] = {"joe", "jack", ""};
    // A relay's hand in the probe or the reply, between the ends.
    void (*alterProbe)(uint8_t* block) = nullptr;
    void (*alterReply)(uint8_t* block) = nullptr;
};

// A status of -1 means run ended before that step.
struct Outcome {
    int receiver = -1;  // answerKey
    int sender = -1;    // checkKeyAnswer
    int confirmation = -1;
    KeyedChannel senderChannel = {};
    KeyedChannel receiverChannel = {};
};

// Order matters throughout, since both directions share one block and each message overwrites the
// one before.
Outcome run(const Ends& e) {
    Outcome o;
    std::vector<uint8_t> block(TRANSFER_BLOCK_SIZE);
    HeaderFields fields = {"..", "", 0, 0x21, 0, 0x20};
    writeFileHeader(block.data(), fields);
    ExtensionRecord probe = {};
    probe.kind = EXT_PROBE;
    probe.features = FEATURE_FLOW;
    probe.window = FLOW_WINDOW;
    probe.dataSize = FLOW_DATA_SIZE;
    KeyOffer offer = {};
    // Has to come before the probe is written, because it adds the key fields to the record.
    EXPECT_EQ(KEYED_OK, offerKey(&offer, spanOf(e.senderSecret), e.senderSees[0], e.senderSees[1],
                                 e.senderSees[2], &probe));
    size_t end = 0;
    writeMessageExtension(block.data(), probe, &end);
    uint8_t adA[HANDSHAKE_AD_MAX];
    size_t adALength = 0;
    // Taken before alterProbe runs, so the sender keeps what it sent. The receiver computes its
    // own from what arrived, and a change in between makes the two differ.
    EXPECT_EQ(KEYED_OK, handshakeAd(block.data(), end, false, adA, sizeof adA, &adALength));
    if (e.alterProbe) e.alterProbe(block.data());

    // The receiver's side of the wire.
    ExtensionRecord got;
    EXPECT_EQ(EXT_OK, readMessageExtension(block.data(), block.size(), &got));
    uint8_t adAThere[HANDSHAKE_AD_MAX];
    size_t adAThereLength = 0;
    // The receiver passes the whole block, not knowing where the sender's record ended. It must
    // also do this before the control message replaces the probe.
    handshakeAd(block.data(), block.size(), false, adAThere, sizeof adAThere, &adAThereLength);
    writeControlMessage(block.data(), 48);
    ExtensionRecord ack = {};
    ack.kind = EXT_ACKNOWLEDGEMENT;
    ack.features = FEATURE_FLOW;
    uint8_t expectedTa[CPACE_PROOF_SIZE];
    // Writes the reply into the block, sets end, and leaves in expectedTa the confirmation that
    // the sender will have to match.
    o.receiver = answerKey(spanOf(e.receiverSecret), e.receiverSees[0], e.receiverSees[1],
                           e.receiverSees[2], got, {adAThere, adAThereLength}, &ack, block.data(),
                           &end, &o.receiverChannel, expectedTa);
    if (o.receiver != KEYED_OK) return o;
    if (e.alterReply) e.alterReply(block.data());

    ExtensionRecord answer;
    EXPECT_EQ(EXT_OK, readMessageExtension(block.data(), end, &answer));
    uint8_t adB[HANDSHAKE_AD_MAX];
    size_t adBLength = 0;
    EXPECT_EQ(KEYED_OK, handshakeAd(block.data(), end, true, adB, sizeof adB, &adBLength));
    uint8_t ta[CPACE_PROOF_SIZE];
    o.sender = checkKeyAnswer(&offer, {adA, adALength}, answer, {adB, adBLength}, &o.senderChannel,
                              ta);
    // Compared only after the sender accepted the reply, as ta is not relied on otherwise.
    if (o.sender == KEYED_OK) o.confirmation = checkKeyConfirmation(expectedTa, ta, sizeof ta);
    return o;
}

// Rewrites the record's checksum after a change, as a relay that knows the layout would.
void rebind(uint8_t* block) {
    ExtensionRecord r;
    // Big-endian: bytes 0x00 and 0x3a give 58 bytes of fields.
    size_t length = size_t(block[EXTENSION_OFFSET + 6]) << 8 | block[EXTENSION_OFFSET + 7];
    uint32_t crc = crc32Update(0, block, sizeof(MessageHeader));
    // Stops after 8 bytes to skip the checksum itself, which sits in bytes 8 to 11; the fields
    // follow in the next step.
    crc = crc32Update(crc, block + EXTENSION_OFFSET, 8);
    crc = crc32Update(crc, block + EXTENSION_OFFSET + EXTENSION_HEADER_SIZE, length);
    for (int i = 0; i < 4; ++i) block[EXTENSION_OFFSET + 8 + i] = uint8_t(crc >> (24 - 8 * i));
    // Shows that the altered record still reads well, so a later refusal comes from the proof and
    // not from the checksum.
    EXPECT_EQ(EXT_OK, readMessageExtension(block, TRANSFER_BLOCK_SIZE, &r));
}

// The last byte of the record's first field (the features) in the probe and the reply: what a
// relay that wanted a weaker flow would change.
void fewerFeatures(uint8_t* block) {
    // Offset 6 is one byte of field type, two of length and the last of four value bytes. The XOR
    // clears the flow bit because run sets it in both records.
    block[EXTENSION_OFFSET + EXTENSION_HEADER_SIZE + 6] ^= FEATURE_FLOW;
    rebind(block);
}

// A plain header field that no record field repeats.
void otherAttributes(uint8_t* block) {
    block[sizeof(MessageHeader) - 1] ^= 1;
    rebind(block);
}

}  // namespace

TEST(Handshake, OneSecretGivesBothEndsOneChannel) {
    Outcome o = run(Ends{});
    ASSERT_EQ(KEYED_OK, o.receiver);
    ASSERT_EQ(KEYED_OK, o.sender);
    EXPECT_EQ(KEYED_OK, o.confirmation);
    // What the one seals, the other opens, both ways.
    const uint8_t text[] = "header";
    uint8_t sealed[64];
    uint8_t opened[64];
    size_t n = 0;
    size_t m = 0;
    ASSERT_EQ(KEYED_OK, sealMessage(&o.senderChannel.outgoing, text, sizeof text, sealed,
                                    sizeof sealed, &n));
    ASSERT_EQ(KEYED_OK,
              openMessage(&o.receiverChannel.incoming, sealed, n, opened, sizeof opened, &m));
    EXPECT_EQ(0, memcmp(text, opened, sizeof text));
    // The opposite direction uses the other pair of outgoing and incoming states, so each pair is
    // shown to match.
    ASSERT_EQ(KEYED_OK, sealMessage(&o.receiverChannel.outgoing, text, sizeof text, sealed,
                                    sizeof sealed, &n));
    EXPECT_EQ(KEYED_OK,
              openMessage(&o.senderChannel.incoming, sealed, n, opened, sizeof opened, &m));
    keyedChannelEnd(&o.senderChannel);
    keyedChannelEnd(&o.receiverChannel);
}

// The receiver answers KEYED_OK in every row: it has no proof from the sender yet and cannot
// notice the mismatch. The sender is the first able to, when it checks the reply.
TEST(Handshake, AnotherSecretOrViewOrAChangedClearByteIsRefusedByTheSender) {
    struct Row {
        const char* what;
        Ends ends;
    } rows[5];
    rows[0].what = "another secret";
    // Differs from the sender's secret in the last character alone.
    rows[0].ends.receiverSecret = "K3QF-7XAZ-M2PD-LW4R-BN6T-YH5S-C7GE-VU3K";
    rows[1].what = "an impostor answering for another name";
    rows[1].ends.receiverSees[1] = "JILL";
    rows[2].what = "roles swapped";
    // Both ends know the same two names here, so a refusal shows that who calls whom counts as
    // well.
    rows[2].ends.receiverSees[0] = "JACK";
    rows[2].ends.receiverSees[1] = "JOE";
    rows[3].what = "a relay that lowers the probe's features";
    rows[3].ends.alterProbe = fewerFeatures;
    rows[4].what = "a relay that changes the reply's plain header";
    rows[4].ends.alterReply = otherAttributes;
    for (Row& row : rows) {
        Outcome o = run(row.ends);
        EXPECT_EQ(KEYED_OK, o.receiver) << row.what;
        EXPECT_EQ(KEYED_BAD_PROOF, o.sender) << row.what;
        keyedChannelEnd(&o.receiverChannel);
    }
}

TEST(Handshake, AProbeWithoutAShareOffersNoKey) {
    std::vector<uint8_t> block(TRANSFER_BLOCK_SIZE);
    ExtensionRecord probe = {};
    probe.kind = EXT_PROBE;
    ExtensionRecord ack = {};
    ack.kind = EXT_ACKNOWLEDGEMENT;
    size_t end = 0;
    KeyedChannel channel = {};
    uint8_t ta[CPACE_PROOF_SIZE];
    // The record is a valid probe, but hasKeyShare is false, which gives a status of its own and
    // not a bad proof.
    EXPECT_EQ(KEYED_NOT_STARTED, answerKey(spanOf("s"), "JOE", "JACK", "", probe, {nullptr, 0},
                                           &ack, block.data(), &end, &channel, ta));
}

TEST(Handshake, AReplyWithoutAProofProvesNothing) {
    KeyOffer offer = {};
    ExtensionRecord probe = {};
    ASSERT_EQ(KEYED_OK, offerKey(&offer, spanOf("secret"), "JOE", "JACK", "", &probe));
    ExtensionRecord plainAck = {};
    plainAck.kind = EXT_ACKNOWLEDGEMENT;
    KeyedChannel channel = {};
    uint8_t ta[CPACE_PROOF_SIZE];
    EXPECT_EQ(KEYED_BAD_PROOF,
              checkKeyAnswer(&offer, {nullptr, 0}, plainAck, {nullptr, 0}, &channel, ta));
    // A failed check also ends the offer, so it no longer counts as started.
    EXPECT_FALSE(offer.cpace.started);
}

TEST(Handshake, TheConfirmationIsExactlyTheProof) {
    uint8_t expected[CPACE_PROOF_SIZE] = {1, 2, 3};
    uint8_t other[CPACE_PROOF_SIZE] = {1, 2, 4};
    EXPECT_EQ(KEYED_OK, checkKeyConfirmation(expected, expected, sizeof expected));
    EXPECT_EQ(KEYED_BAD_PROOF, checkKeyConfirmation(expected, other, sizeof other));
    // The bytes given are all correct but one short, so a matching prefix is not enough.
    EXPECT_EQ(KEYED_BAD_PROOF, checkKeyConfirmation(expected, expected, sizeof expected - 1));
}
