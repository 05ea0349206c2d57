// The two ends of a keyed session after the handshake: each opens what the other seals, in
// both directions, and nothing of one direction opens in the other.
#include "keyed/keyedChannel.h"

#include <gtest/gtest.h>

#include <vector>

#include "keyed/keyedStatus.h"

namespace {

using Bytes = std::vector<uint8_t>;

int pass(SealedDirection* from, SealedDirection* to, const Bytes& plain, Bytes* arrived) {
    Bytes sealed(plain.size() + SEAL_TAG_SIZE);
    size_t used = 0;
    if (int rc = sealMessage(from, plain.data(), plain.size(), sealed.data(), sealed.size(), &used))
        return rc;
    arrived->assign(plain.size(), 0);
    return openMessage(to, sealed.data(), used, arrived->data(), arrived->size(), &used);
}

}  // namespace

TEST(KeyedChannel, EachEndOpensWhatTheOtherSeals) {
    uint8_t isk[CPACE_ISK_SIZE];
    for (size_t i = 0; i < sizeof isk; ++i) isk[i] = uint8_t(i * 3);
    for (SealCipher cipher : {SEAL_AES_256_GCM, SEAL_CHACHA20_POLY1305}) {
        KeyedChannel sender, receiver;
        ASSERT_EQ(KEYED_OK, keyedChannelStart(&sender, CPACE_INITIATOR, cipher, isk));
        ASSERT_EQ(KEYED_OK, keyedChannelStart(&receiver, CPACE_RESPONDER, cipher, isk));
        Bytes header(300, 'h'), reply(40, 'r'), arrived;
        EXPECT_EQ(KEYED_OK, pass(&sender.outgoing, &receiver.incoming, header, &arrived));
        EXPECT_EQ(header, arrived);
        EXPECT_EQ(KEYED_OK, pass(&receiver.outgoing, &sender.incoming, reply, &arrived));
        EXPECT_EQ(reply, arrived);
        // A receiver's message reflected back to the receiver does not open.
        EXPECT_EQ(KEYED_OPEN_FAILED, pass(&receiver.outgoing, &receiver.incoming, reply, &arrived));
        keyedChannelEnd(&sender);
        keyedChannelEnd(&receiver);
        EXPECT_EQ(nullptr, sender.outgoing.ctx);
    }
}
