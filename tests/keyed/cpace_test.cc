// The handshake against the CFRG draft's test vectors for CPACE-RISTR255-SHA512 (its
// appendix "Test vector for CPace using group ristretto255 and hash SHA-512"), its invalid
// points, and key confirmation between two ends.
#include "keyed/cpace.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "keyed/keyedStatus.h"
#include "nbt/hexBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

ByteSpan span(const Bytes& b) {
    return {b.data(), b.size()};
}
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The draft's inputs and outputs.
const Bytes PRS = text("Password");
const Bytes CI = bytes("0b415f696e69746961746f720b425f726573706f6e646572");
const Bytes SID = bytes("7e4b4791d6a8ef019b936c79fb7f2c57");
const Bytes GENERATOR_STRING = bytes(
    "11435061636552697374726574746f3235350850617373776f726464"
    "00000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000180b415f696e69746961746f"
    "720b425f726573706f6e646572107e4b4791d6a8ef019b936c79fb7f"
    "2c57");
const Bytes GENERATOR_HASH = bytes(
    "da6d3ddc8802fca9058755ffd3ebde08a9c2c74945901a258482a288"
    "b6663af06bf645c93cd1c51512307199c80e84908916d983b34af772"
    "05f90851a657ee27");
const Bytes GENERATOR = bytes(
    "222b6b195fe84b1652badb6f6a3ae3d24341e7306967f0b8115b40d5"
    "698c7e56");
const Bytes ADA = text("ADa");
const Bytes YA_SCALAR = bytes(
    "da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4f"
    "f0976d08");
const Bytes YA = bytes(
    "d6bac480f2c386c394efc7c47adb9925dcd2630b64f240c50f8d0eec"
    "482b9157");
const Bytes ADB = text("ADb");
const Bytes YB_SCALAR = bytes(
    "d2316b454718c35362d83d69df6320f38578ed5984651435e2949762"
    "d900b80d");
const Bytes YB = bytes(
    "3ea7e0b19560d7c0b0f5734f63b955286dfa8232b5ebe63324e2d9e7"
    "433f7258");
const Bytes K = bytes(
    "80b69a8a76457ab6a4d7f887a4bf6b55a2f80ac19c333f917a05fc98"
    "87c8b40f");
const Bytes ISK_IR = bytes(
    "b69effbf61b51d56401c0f65601abe428de8206feaaf0e32198896dc"
    "ae7b35cd2b38950a39dfd5d4a79164614c2984f7daa460b588c1e80c"
    "3fa2068af7900447");

Bytes isk(const uint8_t* p) {
    return Bytes(p, p + CPACE_ISK_SIZE);
}

}  // namespace

TEST(Cpace, GeneratorAsTheDraftComputesIt) {
    uint8_t out[512];
    size_t used = 0;
    ASSERT_EQ(KEYED_OK,
              cpaceGeneratorString(span(PRS), span(CI), span(SID), out, sizeof out, &used));
    EXPECT_EQ(GENERATOR_STRING, Bytes(out, out + used));
    uint8_t hash[64];
    crypto_hash_sha512(hash, out, used);
    EXPECT_EQ(GENERATOR_HASH, Bytes(hash, hash + 64));

    uint8_t g[CPACE_SHARE_SIZE];
    ASSERT_EQ(KEYED_OK, cpaceGenerator(span(PRS), span(CI), span(SID), g));
    EXPECT_EQ(GENERATOR, Bytes(g, g + 32));

    // Every shorter buffer is refused.
    for (size_t cap = 0; cap < GENERATOR_STRING.size(); ++cap)
        EXPECT_EQ(KEYED_NO_ROOM,
                  cpaceGeneratorString(span(PRS), span(CI), span(SID), out, cap, &used))
            << cap;
}

// A secret of any length fills the first hash block with its padding, or passes it.
TEST(Cpace, PaddingFillsTheFirstBlock) {
    struct Row {
        size_t secretLength;
        size_t padding;
    } rows[] = {{0, 108}, {8, 100}, {108, 0}, {109, 0}, {200, 0}};
    for (const Row& r : rows) {
        Bytes prs(r.secretLength, 'x');
        uint8_t out[512];
        size_t used = 0;
        ASSERT_EQ(KEYED_OK, cpaceGeneratorString({prs.data(), prs.size()}, span(CI), span(SID), out,
                                                 sizeof out, &used));
        size_t prsPrefix = r.secretLength < 128 ? 1 : 2;
        size_t paddingAt = 18 + prsPrefix + r.secretLength;
        EXPECT_EQ(r.padding, out[paddingAt]) << r.secretLength;
        EXPECT_EQ(paddingAt + 1 + r.padding + 1 + CI.size() + 1 + SID.size(), used);
    }
}

TEST(Cpace, SharesSecretPointAndIskOfTheDraft) {
    CpaceState a, b;
    ASSERT_EQ(KEYED_OK,
              cpaceStartWithScalar(&a, span(PRS), span(CI), SID.data(), YA_SCALAR.data()));
    ASSERT_EQ(KEYED_OK,
              cpaceStartWithScalar(&b, span(PRS), span(CI), SID.data(), YB_SCALAR.data()));
    EXPECT_EQ(YA, Bytes(a.share, a.share + 32));
    EXPECT_EQ(YB, Bytes(b.share, b.share + 32));

    // libsodium's product with the peer's share is the draft's scalar_mult_vfy.
    uint8_t k[32];
    ASSERT_EQ(0, crypto_scalarmult_ristretto255(k, YA_SCALAR.data(), YB.data()));
    EXPECT_EQ(K, Bytes(k, k + 32));
    uint8_t direct[CPACE_ISK_SIZE];
    cpaceIsk(SID.data(), K.data(), YA.data(), span(ADA), YB.data(), span(ADB), direct);
    EXPECT_EQ(ISK_IR, isk(direct));

    uint8_t iskA[CPACE_ISK_SIZE], iskB[CPACE_ISK_SIZE];
    ASSERT_EQ(KEYED_OK, cpaceFinish(&a, CPACE_INITIATOR, YB.data(), span(ADA), span(ADB), iskA));
    ASSERT_EQ(KEYED_OK, cpaceFinish(&b, CPACE_RESPONDER, YA.data(), span(ADB), span(ADA), iskB));
    EXPECT_EQ(ISK_IR, isk(iskA));
    EXPECT_EQ(ISK_IR, isk(iskB));
    // The scalars are gone, and a second finish is refused.
    EXPECT_TRUE(sodium_is_zero(a.scalar, sizeof a.scalar));
    EXPECT_EQ(KEYED_NOT_STARTED,
              cpaceFinish(&a, CPACE_INITIATOR, YB.data(), span(ADA), span(ADB), iskA));
}

// The draft's invalid inputs for scalar_mult_vfy, and further non-canonical encodings: each
// ends the handshake, in either role.
TEST(Cpace, InvalidSharesAreRefused) {
    const char* const invalid[] = {
        // The draft's Y_i1 (its valid X with the low byte changed) and Y_i2, the identity.
        "2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c",
        "0000000000000000000000000000000000000000000000000000000000000000",
        // A negative field element, the field's prime itself, and the top bit set on the
        // draft's valid X.
        "0100000000000000000000000000000000000000000000000000000000000000",
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "2c3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a59c",
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    };
    for (const char* hex : invalid) {
        Bytes share = bytes(hex);
        for (CpaceRole role : {CPACE_INITIATOR, CPACE_RESPONDER}) {
            CpaceState s;
            ASSERT_EQ(KEYED_OK,
                      cpaceStartWithScalar(&s, span(PRS), span(CI), SID.data(), YA_SCALAR.data()));
            uint8_t out[CPACE_ISK_SIZE];
            EXPECT_EQ(KEYED_BAD_SHARE,
                      cpaceFinish(&s, role, share.data(), span(ADA), span(ADB), out))
                << hex;
            EXPECT_TRUE(sodium_is_zero(s.scalar, sizeof s.scalar));
        }
    }
    // The draft's valid case, for contrast: s * X as it gives it.
    Bytes s = bytes("7cd0e075fa7955ba52c02759a6c90dbbfc10e6d40aea8d283e407d88cf538a05");
    Bytes x = bytes("2c3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c");
    uint8_t q[32];
    ASSERT_EQ(0, crypto_scalarmult_ristretto255(q, s.data(), x.data()));
    EXPECT_EQ(bytes("7c13645fe790a468f62c39beb7388e541d8405d1ade69d1778c5fe3e7f6b600e"),
              Bytes(q, q + 32));
}

TEST(Cpace, ChannelIdBindsBothIdsInTheirRolesAndTheScope) {
    uint8_t out[CPACE_CI_MAX];
    size_t used = 0;
    ASSERT_EQ(KEYED_OK, cpaceChannelId("joe", "Jack", "corp.example", out, sizeof out, &used));
    EXPECT_EQ(bytes("10 'SKIFLINK keyed 1' 03 'JOE' 04 'JACK' 0c 'CORP.EXAMPLE'"),
              Bytes(out, out + used));
    ASSERT_EQ(KEYED_OK, cpaceChannelId("JACK", "JOE", "", out, sizeof out, &used));
    EXPECT_EQ(bytes("10 'SKIFLINK keyed 1' 04 'JACK' 03 'JOE' 00"), Bytes(out, out + used));
    EXPECT_EQ(KEYED_NO_ROOM, cpaceChannelId("JOE", "JACK", "", out, 26, &used));
}

// Two ends with random scalars: the same secret and views give one key and proofs that
// check; anything else fails the proof of the other end.
TEST(Cpace, ConfirmationTellsWhetherBothHeldTheSecret) {
    Bytes sid(CPACE_SID_SIZE);
    ASSERT_EQ(KEYED_OK, cpaceSessionId(sid.data()));
    struct Row {
        const char* what;
        std::string secretB;
        std::string ciB;
        std::string adSeenByB;  // the sender's record as it arrived
        bool same;
    } rows[] = {
        {"same secret and records", "s3cret", "CI", "probe", true},
        {"another secret", "s3creT", "CI", "probe", false},
        {"another channel", "s3cret", "CJ", "probe", false},
        {"a record changed on the way", "s3cret", "CI", "prob3", false},
    };
    for (const Row& r : rows) {
        Bytes secretA = text("s3cret"), secretB = text(r.secretB);
        Bytes ciA = text("CI"), ciB = text(r.ciB);
        Bytes probe = text("probe"), probeSeen = text(r.adSeenByB), reply = text("reply");
        CpaceState a, b;
        ASSERT_EQ(KEYED_OK, cpaceStart(&a, span(secretA), span(ciA), sid.data()));
        ASSERT_EQ(KEYED_OK, cpaceStart(&b, span(secretB), span(ciB), sid.data()));
        uint8_t iskA[CPACE_ISK_SIZE], iskB[CPACE_ISK_SIZE];
        uint8_t shareA[32], shareB[32];
        memcpy(shareA, a.share, 32);
        memcpy(shareB, b.share, 32);
        ASSERT_EQ(KEYED_OK,
                  cpaceFinish(&b, CPACE_RESPONDER, shareA, span(reply), span(probeSeen), iskB));
        uint8_t tb[CPACE_PROOF_SIZE];
        cpaceProof(iskB, sid.data(), shareB, span(reply), tb);
        ASSERT_EQ(KEYED_OK,
                  cpaceFinish(&a, CPACE_INITIATOR, shareB, span(probe), span(reply), iskA));
        int expected = r.same ? KEYED_OK : KEYED_BAD_PROOF;
        EXPECT_EQ(expected, cpaceCheckProof(iskA, sid.data(), shareB, span(reply), tb)) << r.what;
        uint8_t ta[CPACE_PROOF_SIZE];
        cpaceProof(iskA, sid.data(), shareA, span(probe), ta);
        EXPECT_EQ(expected, cpaceCheckProof(iskB, sid.data(), shareA, span(probeSeen), ta))
            << r.what;
        // A proof is bound to its side: the receiver's proof never passes as the sender's.
        EXPECT_EQ(KEYED_BAD_PROOF, cpaceCheckProof(iskA, sid.data(), shareA, span(probe), tb));
    }
}
