// HKDF-SHA-512 and the session's keys as known answers. RFC 5869 gives SHA-256 answers only:
// these were computed from its definition with Python's hmac module, and the first agrees
// with "openssl kdf -kdfopt digest:SHA512 ... HKDF".
#include "keyed/keySchedule.h"

#include <gtest/gtest.h>

#include <vector>

#include "keyed/keyedStatus.h"
#include "nbt/hexBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes range(int from, int to) {
    Bytes b;
    for (int i = from; i < to; ++i) b.push_back(uint8_t(i));
    return b;
}

// The draft's ISK of its ristretto255 test vector.
const Bytes ISK = bytes(
    "b69effbf61b51d56401c0f65601abe428de8206feaaf0e32198896dcae7b35cd"
    "2b38950a39dfd5d4a79164614c2984f7daa460b588c1e80c3fa2068af7900447");

}  // namespace

// The inputs of RFC 5869's test cases 1, 2 and 3 with SHA-512.
TEST(KeySchedule, HkdfSha512KnownAnswers) {
    struct Row {
        Bytes salt, ikm, info;
        size_t length;
        Bytes okm;
    } rows[] = {
        {range(0, 13), Bytes(22, 0x0b), range(0xf0, 0xfa), 42,
         bytes("832390086cda71fb47625bb5ceb168e4c8e26a1a16ed34d9fc7fe92c1481579338da362cb8d9f925d7c"
               "b")},
        {range(0x60, 0xb0), range(0, 0x50), range(0xb0, 0x100), 82,
         bytes("ce6c97192805b346e6161e821ed165673b84f400a2b514b2fe23d84cd189ddf1b695b48cbd1c8388441"
               "137"
               "b3ce28f16aa64ba33ba466b24df6cfcb021ecff235f6a2056ce3af1de44d572097a8505d9e7a93")},
        {{},
         Bytes(22, 0x0b),
         {},
         42,
         bytes("f5fa02b18298a72a8c23898a8703472c6eb179dc204c03425c970e3b164bf90fff22d04836d0e2343ba"
               "c")},
    };
    for (const Row& r : rows) {
        Bytes out(r.length);
        ASSERT_EQ(KEYED_OK, hkdfSha512({r.salt.data(), r.salt.size()}, {r.ikm.data(), r.ikm.size()},
                                       {r.info.data(), r.info.size()}, out.data(), out.size()));
        EXPECT_EQ(r.okm, out);
    }
    Bytes tooLong(255 * 64 + 1);
    EXPECT_EQ(KEYED_CRYPTO_FAILED, hkdfSha512({nullptr, 0}, {ISK.data(), ISK.size()}, {nullptr, 0},
                                              tooLong.data(), tooLong.size()));
}

// The labels are part of the protocol: these answers hold between versions.
TEST(KeySchedule, DirectionKeysAndRekeyFromTheIsk) {
    DirectionKeys keys;
    ASSERT_EQ(KEYED_OK, deriveDirectionKeys(ISK.data(), ISK.size(), &keys));
    EXPECT_EQ(bytes("70fc4126fce9115c1d8d41936b5720e0849d8e940b5013a7c987387116712a8c"),
              Bytes(keys.senderToReceiver, keys.senderToReceiver + 32));
    EXPECT_EQ(bytes("ef879cc8e6eea551cbe0dbf64993764cb29f7ed46ab0b7d6a89407fea21013d9"),
              Bytes(keys.receiverToSender, keys.receiverToSender + 32));
    uint8_t next[DIRECTION_KEY_SIZE];
    ASSERT_EQ(KEYED_OK, nextDirectionKey(keys.senderToReceiver, next));
    EXPECT_EQ(bytes("68d1ce5ffdeff03285ee1f585c15a3695f3ac01b35027b35e9cec2898729d6ae"),
              Bytes(next, next + 32));
    // In place gives the same.
    ASSERT_EQ(KEYED_OK, nextDirectionKey(keys.senderToReceiver, keys.senderToReceiver));
    EXPECT_EQ(Bytes(next, next + 32), Bytes(keys.senderToReceiver, keys.senderToReceiver + 32));
    wipeDirectionKeys(&keys);
    EXPECT_EQ(Bytes(32, 0), Bytes(keys.receiverToSender, keys.receiverToSender + 32));
}
