// The worked example of docs/keyed-transfer.md: this program's channel identifier, proofs and
// keys around the draft's CPace, pinned so that both ends of two versions still agree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "keyed/cpace.h"
#include "keyed/keySchedule.h"
#include "keyed/keyedStatus.h"
#include "nbt/hexBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes of(const uint8_t* p, size_t n) {
    return Bytes(p, p + n);
}

}  // namespace

// Runs one exchange from beginning to end with nothing random in it, so that each result can be
// pinned. Later values rest on earlier ones, so look first at the first expectation that fails.
TEST(HandshakeExample, AsTheDocumentGivesIt) {
    uint8_t ci[CPACE_CI_MAX];
    size_t ciLength = 0;
    ASSERT_EQ(KEYED_OK, cpaceChannelId("JOE", "JACK", "", ci, sizeof ci, &ciLength));
    // Each part follows a byte with its length: hex 10 for the 16 bytes of the label, 03 for JOE,
    // 04 for JACK and 00 for the empty scope, 17 + 4 + 5 + 1 = 27 bytes in all.
    EXPECT_EQ(bytes("10534b49464c494e4b206b657965642031034a4f45044a41434b00"), of(ci, ciLength));

    const std::string secret = "K3QF-7XAZ-M2PD-LW4R-BN6T-YH5S-C7GE-VU3J";
    // Points into secret, which has to outlive the span. The hyphens are part of the bytes used.
    ByteSpan prs{reinterpret_cast<const uint8_t*>(secret.data()), secret.size()};
    Bytes sid = bytes("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    Bytes ya = bytes("da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08");
    Bytes yb = bytes("d2316b454718c35362d83d69df6320f38578ed5984651435e2949762d900b80d");
    uint8_t g[CPACE_SHARE_SIZE];
    ASSERT_EQ(KEYED_OK, cpaceGenerator(prs, {ci, ciLength}, {sid.data(), sid.size()}, g));
    EXPECT_EQ(bytes("9ec73cf1b973c645cd2eca19e606e222ea93b53de0136340c9a80a544f21e32d"), of(g, 32));

    CpaceState sender, receiver;
    // The scalars are given, not drawn, so the shares come out the same in each run.
    ASSERT_EQ(KEYED_OK, cpaceStartWithScalar(&sender, prs, {ci, ciLength}, sid.data(), ya.data()));
    ASSERT_EQ(KEYED_OK,
              cpaceStartWithScalar(&receiver, prs, {ci, ciLength}, sid.data(), yb.data()));
    Bytes shareA = of(sender.share, 32), shareB = of(receiver.share, 32);
    EXPECT_EQ(bytes("6a042d21af2fb3ff1eb9f296254d6d99d15011ffb31264ddbeb02536db84cb45"), shareA);
    EXPECT_EQ(bytes("e07b479d0df0aa08a55004d8e62c657c3c5698557faf6501fd5332c46cd0c458"), shareB);

    const Bytes probe = bytes("'probe record'"), reply = bytes("'reply record'");
    ByteSpan adA{probe.data(), probe.size()}, adB{reply.data(), reply.size()};
    uint8_t iskA[CPACE_ISK_SIZE], iskB[CPACE_ISK_SIZE];
    // Each end passes the other's share, then its own record, then the other's. The two calls
    // mirror each other, and the role lets both reach one ISK.
    ASSERT_EQ(KEYED_OK, cpaceFinish(&sender, CPACE_INITIATOR, shareB.data(), adA, adB, iskA));
    ASSERT_EQ(KEYED_OK, cpaceFinish(&receiver, CPACE_RESPONDER, shareA.data(), adB, adA, iskB));
    const Bytes isk = bytes(
        "80e04c4bcd7d0e545dcc676861c600792429e96a7ed21e0a78a211bae970a495"
        "4532acb37709d3bd4053b82f4fedda91e1b0fe31951933d25ef71f52d2691507");
    EXPECT_EQ(isk, of(iskA, 64));
    EXPECT_EQ(isk, of(iskB, 64));

    uint8_t ta[CPACE_PROOF_SIZE], tb[CPACE_PROOF_SIZE];
    // A proof takes the share and the record of the end that makes it, so ta and tb differ though
    // the ISK is the same.
    cpaceProof(iskA, sid.data(), shareA.data(), adA, ta);
    cpaceProof(iskB, sid.data(), shareB.data(), adB, tb);
    EXPECT_EQ(bytes("5aa8935b32171146901d45714e8667806963ba25d93e176bf9784c507dd4785e"
                    "11d4f0fc463674fe4505fa03256c9c3fef7edb2cd0aa70932c0db139b305168f"),
              of(ta, 64));
    EXPECT_EQ(bytes("9027b6382a6d9dede325814785e98cfd3290b84751eac3e3a10c33e3e55ba33e"
                    "4c8a1764d04064bfdfe752b879f3e32773f1142c52b2e2ae5cb689690922b65c"),
              of(tb, 64));

    DirectionKeys keys;
    // One derivation will do, since iskA and iskB were both compared with the same value above.
    ASSERT_EQ(KEYED_OK, deriveDirectionKeys(iskA, sizeof iskA, &keys));
    EXPECT_EQ(bytes("ad221f1ed7f28c56c09229f6c19f7ba909f45dcaae306d18b4bb1f0ecf58dea3"),
              of(keys.senderToReceiver, 32));
    EXPECT_EQ(bytes("6609278347c3b76fc6ea0b0d9ce3f63f6d4cb8e1cb6c414956f243aa510542e4"),
              of(keys.receiverToSender, 32));
}
