// A keyed transfer's messages through a link: sealed on the way out, opened on the way in, and
// the session over at the first one that does not open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "io/keyedUse.h"
#include "io/transfer.h"
#include "keyed/keyedStatus.h"
#include "netbios/ncb.h"
#include "platform/worker.h"

namespace {

// One direction of the wire: what one end sent and the other has not read yet.
struct Wire {
    // Whole messages, oldest first. Each is a copy of the sent bytes, so a sender may reuse its
    // buffer and a test may alter what is under way.
    std::deque<std::string> messages;
};

struct End {
    Wire* out;
    Wire* in;
};

uint8_t linkSend(void* context, const uint8_t* bytes, uint16_t length, bool) {
    auto* end = static_cast<End*>(context);
    end->out->messages.emplace_back(reinterpret_cast<const char*>(bytes), length);
    return 0;
}

uint8_t linkReceive(void* context, uint8_t* buffer, uint16_t capacity, uint16_t* length) {
    auto* end = static_cast<End*>(context);
    // Nothing here waits: an empty wire reads as a closed session, so a message must be sent
    // before the other end asks for it.
    if (end->in->messages.empty()) return NRC_SESSION_CLOSED;
    std::string m = end->in->messages.front();
    end->in->messages.pop_front();
    // The message has left the queue by now, so one that does not fit is lost whole, with buffer
    // and length untouched.
    if (m.size() > capacity) return NRC_INCOMPLETE;
    memcpy(buffer, m.data(), m.size());
    *length = uint16_t(m.size());
    return 0;
}

// A sender and a receiver keyed from one ISK, joined by two wires.
struct Pair {
    // Use a Pair in place: the ends and links below hold addresses inside this very object, so a
    // copy would still work on the first one's wires and free the same keys again.
    Wire toReceiver, toSender;
    End senderEnd{&toReceiver, &toSender};
    End receiverEnd{&toSender, &toReceiver};
    MessageLink senderLink{&senderEnd, linkSend, linkReceive};
    MessageLink receiverLink{&receiverEnd, linkSend, linkReceive};
    KeyedUse* senderKeys = static_cast<KeyedUse*>(calloc(1, sizeof(KeyedUse)));
    KeyedUse* receiverKeys = static_cast<KeyedUse*>(calloc(1, sizeof(KeyedUse)));
    Transfer sender = {};
    Transfer receiver = {};

    Pair() {
        // Both ends start from the same ISK, 7 followed by zeros, and differ only in their role.
        uint8_t isk[CPACE_ISK_SIZE] = {7};
        EXPECT_EQ(KEYED_OK, keyedChannelStart(&senderKeys->sealing.channel, CPACE_INITIATOR,
                                              SEAL_AES_256_GCM, isk));
        EXPECT_EQ(KEYED_OK, keyedChannelStart(&receiverKeys->sealing.channel, CPACE_RESPONDER,
                                              SEAL_AES_256_GCM, isk));
        senderKeys->sealing.on = receiverKeys->sealing.on = true;
        sender.link = &senderLink;
        sender.keyed = senderKeys;
        receiver.link = &receiverLink;
        receiver.keyed = receiverKeys;
    }
    ~Pair() {
        wipeKeyedUse(senderKeys);
        wipeKeyedUse(receiverKeys);
        free(senderKeys);
        free(receiverKeys);
    }
};

uint8_t sendText(Transfer* t, const std::string& text) {
    return transferSend(t, reinterpret_cast<const uint8_t*>(text.data()), uint16_t(text.size()));
}

// The length starts at 0, so a receive that sets none gives an empty string. A length above the
// capacity would not show, as substr stops at the end of the buffer.
std::string receiveText(Transfer* t, uint8_t* rc, uint16_t capacity = 2000) {
    std::string buffer(capacity, '\0');
    uint16_t length = 0;
    *rc = transferReceive(t, reinterpret_cast<uint8_t*>(buffer.data()), capacity, &length);
    return buffer.substr(0, length);
}

}  // namespace

TEST(SealedTransfer, MessagesCrossBothWaysAndNoneInClear) {
    Pair p;
    const std::string header = "SKIFLINK Ver. 1.00 secret-name.txt";
    ASSERT_EQ(0, sendText(&p.sender, header));
    ASSERT_EQ(1u, p.toReceiver.messages.size());
    // Sealing adds the tag and nothing else: no counter travels with the message, so each end has
    // to keep its own count.
    EXPECT_EQ(header.size() + SEAL_TAG_SIZE, p.toReceiver.messages.front().size());
    EXPECT_EQ(std::string::npos, p.toReceiver.messages.front().find("secret-name"));
    uint8_t rc = 0xEE;
    EXPECT_EQ(header, receiveText(&p.receiver, &rc));
    EXPECT_EQ(0, rc);
    ASSERT_EQ(0, sendText(&p.receiver, "reply 003"));
    EXPECT_EQ("reply 003", receiveText(&p.sender, &rc));
    EXPECT_EQ(0, rc);
}

TEST(SealedTransfer, AChangedDroppedRepeatedOrMovedMessageEndsTheSession) {
    struct Row {
        const char* what;
        // Alters the three queued messages after they were sealed. Index 1 is the second, so the
        // first still opens and the trouble shows at the second receive. Dropping it, for
        // instance, puts "third" in its place, unchanged but out of turn.
        void (*relay)(std::deque<std::string>* wire);
    } rows[] = {
        {"a bit changed", [](std::deque<std::string>* w) { (*w)[1][3] ^= 0x10; }},
        {"the tag changed", [](std::deque<std::string>* w) { (*w)[1].back() ^= 1; }},
        {"cut short", [](std::deque<std::string>* w) { (*w)[1].resize(10); }},
        {"dropped", [](std::deque<std::string>* w) { w->erase(w->begin() + 1); }},
        {"repeated", [](std::deque<std::string>* w) { w->insert(w->begin() + 1, (*w)[0]); }},
        {"moved", [](std::deque<std::string>* w) { std::swap((*w)[1], (*w)[2]); }},
        {"put in from the other way",
         [](std::deque<std::string>* w) { (*w)[1] = std::string(40, 'x'); }},
    };
    for (const Row& row : rows) {
        Pair p;
        for (const char* text : {"first", "second", "third"}) ASSERT_EQ(0, sendText(&p.sender, text));
        row.relay(&p.toReceiver.messages);
        uint8_t rc = 0;
        EXPECT_EQ("first", receiveText(&p.receiver, &rc)) << row.what;
        EXPECT_EQ(0, rc);
        std::string got = receiveText(&p.receiver, &rc);
        EXPECT_EQ(TRANSFER_NOT_AUTHENTIC, rc) << row.what;
        EXPECT_EQ("", got) << row.what;
        // Over: nothing more is opened, nor sealed for the peer.
        receiveText(&p.receiver, &rc);
        EXPECT_EQ(TRANSFER_NOT_AUTHENTIC, rc) << row.what;
        EXPECT_EQ(TRANSFER_NOT_SEALED, sendText(&p.receiver, "reply"));
        EXPECT_TRUE(p.toSender.messages.empty()) << row.what;
    }
}

TEST(SealedTransfer, AMessageLongerThanTheBufferFillsIt) {
    Pair p;
    ASSERT_EQ(0, sendText(&p.sender, "0123456789"));
    uint8_t rc = 0;
    // The link copies nothing into a buffer that is too small, so these four bytes show that the
    // transfer reads the whole sealed message, 10 bytes and the tag, into larger room and then
    // hands over what fits.
    EXPECT_EQ("0123", receiveText(&p.receiver, &rc, 4));
    EXPECT_EQ(NRC_INCOMPLETE, rc);
    // The next one opens as the next one: the counter went on.
    ASSERT_EQ(0, sendText(&p.sender, "next"));
    EXPECT_EQ("next", receiveText(&p.receiver, &rc));
    EXPECT_EQ(0, rc);
}

TEST(SealedTransfer, WithoutSealingMessagesGoAsTheyAre) {
    Pair p;
    // Pair has keyed the channels all the same; this flag decides whether a message is sealed.
    p.senderKeys->sealing.on = false;
    p.receiverKeys->sealing.on = false;
    ASSERT_EQ(0, sendText(&p.sender, "plain"));
    EXPECT_EQ("plain", p.toReceiver.messages.front());
    uint8_t rc = 0;
    EXPECT_EQ("plain", receiveText(&p.receiver, &rc));
}

TEST(SealedTransfer, ALaneFallsBehindOnlyWhenTheMachineStaysBusyPastTheStart) {
    constexpr uint64_t IDLE = 1, BUSY = SAMPLE_AWAITS;
    struct Row {
        const char* what;
        std::vector<uint64_t> taken;  // per sample
        // Counted from 0. Three busy samples at the start do not put the lane behind, but a fifth
        // in a row does, at index 4. Later on two in a row are enough: the BUSY samples at 6 and 7
        // give 7, while single ones between idle ones do not.
        int behindFrom;               // the first sample after which the lane is behind, -1 never
    } rows[] = {
        {"idle", {IDLE, IDLE, IDLE, IDLE, IDLE, IDLE}, -1},
        {"a burst as the data starts", {BUSY, BUSY, BUSY, IDLE, IDLE, IDLE}, -1},
        {"busy all along", {BUSY, BUSY, BUSY, BUSY, BUSY}, 4},
        {"busy once in a while", {IDLE, IDLE, IDLE, BUSY, IDLE, BUSY, IDLE, BUSY}, -1},
        {"busy from later on", {IDLE, IDLE, IDLE, IDLE, IDLE, BUSY - 1, BUSY, BUSY}, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LaneWatch watch = {};
        int behindFrom = -1;
        for (size_t i = 0; i < row.taken.size(); ++i) {
            endLaneSample(&watch, row.taken[i]);
            if (watch.behind && behindFrom < 0) behindFrom = int(i);
        }
        EXPECT_EQ(row.behindFrom, behindFrom);
    }
}

// The sender's pieces sealed on the lane, then on the thread once it fell behind: the receiver
// opens every one as it was, in its order.
TEST(SealedTransfer, PiecesSealedOnTheLaneAndThenOnTheThreadOpenInTheirOrder) {
    osWantWorkerThreads();
    Pair p;
    std::vector<std::string> pieces;
    // Each is 307 bytes, 7 of label and 300 of its own letter, so a piece cut or out of order
    // would not compare equal.
    for (int i = 0; i < 8; ++i) pieces.push_back("piece " + std::to_string(i) + std::string(300, 'a' + i));
    CipherJob job = {};
    job.transfer = &p.sender;
    job.lane = 0;
    job.seals = true;
    std::vector<uint8_t> block(400 + SEAL_TAG_SIZE);
    for (size_t i = 0; i < pieces.size(); ++i) {
        // The switch falls between pieces, when the one before has been awaited and sent. Pieces 0
        // to 3 go by the lane, 4 to 7 by the thread.
        if (i == 4) job.onThread = true;  // none out: the caller takes the rest
        memcpy(block.data(), pieces[i].data(), pieces[i].size());
        handOverCipher(&job, block.data(), uint16_t(pieces[i].size()));
        EXPECT_EQ(i < 4, job.onLane) << i;
        uint16_t length = 0;
        // This has to come before the block is sent or filled again, since the lane may still be
        // working on it.
        ASSERT_EQ(0, awaitCipher(&job, &length));
        ASSERT_EQ(0, transferSendSealed(&p.sender, block.data(), length));
    }
    // One count has to run on through the change from lane to thread, or the fifth piece would not
    // open.
    for (const std::string& piece : pieces) {
        uint8_t rc = 0xEE;
        EXPECT_EQ(piece, receiveText(&p.receiver, &rc));
        EXPECT_EQ(0, rc);
    }
}
