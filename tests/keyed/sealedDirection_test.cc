// Sealing and opening one direction: known answers, libsodium's AEADs as a second
// implementation of the same ciphers, the rekey, and everything a relay may try.
#include "keyed/sealedDirection.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "keyed/keyedStatus.h"
#include "nbt/hexBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

const SealCipher CIPHERS[] = {SEAL_AES_256_GCM, SEAL_CHACHA20_POLY1305};

Bytes key(uint8_t fill) {
    return Bytes(DIRECTION_KEY_SIZE, fill);
}

// The two ends of one direction.
struct Pipe {
    SealedDirection sealing;
    SealedDirection opening;

    // Both ends get the same key and interval, so they count and rekey in step as long as each
    // sealed message is opened once and in order. The flag sets the role: false seals, true opens.
    Pipe(SealCipher cipher, const Bytes& k, uint64_t interval = REKEY_INTERVAL) {
        EXPECT_EQ(KEYED_OK, sealedDirectionStart(&sealing, cipher, false, k.data(), interval));
        EXPECT_EQ(KEYED_OK, sealedDirectionStart(&opening, cipher, true, k.data(), interval));
    }
    ~Pipe() {
        sealedDirectionEnd(&sealing);
        sealedDirectionEnd(&opening);
    }
    // Each call takes the next counter, so the order of the calls decides which nonce a message
    // gets.
    Bytes seal(const Bytes& plain) {
        Bytes out(plain.size() + SEAL_TAG_SIZE);
        size_t used = 0;
        EXPECT_EQ(KEYED_OK,
                  sealMessage(&sealing, plain.data(), plain.size(), out.data(), out.size(), &used));
        EXPECT_EQ(out.size(), used);
        return out;
    }
    int open(const Bytes& sealed, Bytes* plain) {
        // The 0xEE filling shows whether a failed open clears the buffer: untouched bytes would
        // stay 0xEE. Input shorter than a tag gets an empty buffer, since the subtraction would
        // wrap around to a huge size.
        plain->assign(sealed.size() < SEAL_TAG_SIZE ? 0 : sealed.size() - SEAL_TAG_SIZE, 0xEE);
        size_t used = 0;
        int rc = openMessage(&opening, sealed.data(), sealed.size(), plain->data(), plain->size(),
                             &used);
        if (rc == KEYED_OK) {
            EXPECT_EQ(plain->size(), used);
        }
        return rc;
    }
};

// Bytes rise by 7 modulo 256 from the seed, so messages of one size with different seeds differ in
// every byte.
Bytes message(size_t n, uint8_t seed) {
    Bytes m(n);
    for (size_t i = 0; i < n; ++i) m[i] = uint8_t(seed + i * 7);
    return m;
}

// libsodium's seal of the same message, for the nonce of counter under key k.
Bytes sodiumSeal(SealCipher cipher, const Bytes& k, uint64_t counter, const Bytes& plain) {
    uint8_t nonce[12] = {};
    // Four zero bytes, then the counter with its high byte first: counter 1 gives eleven zero
    // bytes and a final 1, and counter 256 sets nonce[10] instead.
    for (int i = 0; i < 8; ++i) nonce[4 + i] = uint8_t(counter >> (56 - 8 * i));
    Bytes out(plain.size() + 16);
    unsigned long long used = 0;
    if (cipher == SEAL_AES_256_GCM)
        crypto_aead_aes256gcm_encrypt(out.data(), &used, plain.data(), plain.size(), nullptr, 0,
                                      nullptr, nonce, k.data());
    else
        crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &used, plain.data(), plain.size(),
                                                  nullptr, 0, nullptr, nonce, k.data());
    return out;
}

bool sodiumHas(SealCipher cipher) {
    // sodium_init returns 1 when it has run before, so only a negative result is a failure. It has
    // to come first, because it detects the CPU features that the AES answer below rests on.
    EXPECT_GE(sodium_init(), 0);
    return cipher == SEAL_CHACHA20_POLY1305 || crypto_aead_aes256gcm_is_available();
}

}  // namespace

// The GCM paper's test cases 13 and 14 (256-bit zero key, zero nonce: the first message).
TEST(SealedDirection, AesGcmKnownAnswers) {
    {
        // Each case needs its own pipe: the known answers are for the zero nonce, which only the
        // first message of a direction has.
        Pipe pipe(SEAL_AES_256_GCM, key(0));
        EXPECT_EQ(bytes("530f8afbc74536b9a963b4f1c4cb738b"), pipe.seal({}));
    }
    Pipe pipe(SEAL_AES_256_GCM, key(0));
    // The first 16 bytes are the ciphertext, the last 16 the tag.
    EXPECT_EQ(bytes("cea7403d4d606b6e074ec5d3baf39d18 d0d1c8a799996bf0265b98b5d48ab919"),
              pipe.seal(Bytes(16, 0)));
}

// Both ciphers as libsodium computes them, message by message: the counter is the nonce,
// and every fourth message (here) the key is the next one of the chain.
TEST(SealedDirection, CounterNoncesAndRekeyAsLibsodiumSealsThem) {
    for (SealCipher cipher : CIPHERS) {
        if (!sodiumHas(cipher)) continue;
        Bytes k = key(0x42);
        // With an interval of 4 the ten messages use three keys: 0 to 3 the first, 4 to 7 the
        // second, 8 and 9 the third.
        Pipe pipe(cipher, k, 4);
        for (uint64_t n = 0; n < 10; ++n) {
            if (n > 0 && n % 4 == 0) {
                // The test walks the key chain itself, just before messages 4 and 8, while n runs
                // on as the nonce without going back to zero.
                ASSERT_EQ(KEYED_OK, nextDirectionKey(k.data(), k.data()));
            }
            Bytes plain = message(100 + n, uint8_t(n));
            Bytes sealed = pipe.seal(plain);
            EXPECT_EQ(sodiumSeal(cipher, k, n, plain), sealed) << cipher << " " << n;
            Bytes opened;
            ASSERT_EQ(KEYED_OK, pipe.open(sealed, &opened));
            EXPECT_EQ(plain, opened);
        }
    }
}

// At the real interval: message 2^20 is the first under the next key, with the counter going on.
TEST(SealedDirection, RekeyAfterTwoToTheTwentyMessages) {
    for (SealCipher cipher : CIPHERS) {
        if (!sodiumHas(cipher)) continue;
        Bytes k = key(7);
        Pipe pipe(cipher, k);
        // Both ends jump to the last message under the first key, so two seals cross the border
        // instead of a million.
        pipe.sealing.counter = pipe.opening.counter = REKEY_INTERVAL - 1;
        Bytes last = message(64, 1), first = message(64, 2);
        EXPECT_EQ(sodiumSeal(cipher, k, REKEY_INTERVAL - 1, last), pipe.seal(last));
        Bytes next(32);
        // Written beside k, not over it: k is still needed below for libsodium's seal of the last
        // message.
        ASSERT_EQ(KEYED_OK, nextDirectionKey(k.data(), next.data()));
        Bytes sealed = pipe.seal(first);
        EXPECT_EQ(sodiumSeal(cipher, next, REKEY_INTERVAL, first), sealed);
        Bytes opened;
        pipe.opening.counter = REKEY_INTERVAL - 1;
        // The opening end takes a message sealed by libsodium. It has to come before the other
        // one, as opening it is what brings this end's counter to the border.
        ASSERT_EQ(KEYED_OK, pipe.open(sodiumSeal(cipher, k, REKEY_INTERVAL - 1, last), &opened));
        ASSERT_EQ(KEYED_OK, pipe.open(sealed, &opened));
        EXPECT_EQ(first, opened);
    }
}

TEST(SealedDirection, RoundTripsInPlaceAndOfEverySize) {
    for (SealCipher cipher : CIPHERS) {
        Pipe pipe(cipher, key(9));
        // Empty, a single byte, either side of a 16-byte block, and 60 KiB.
        for (size_t n : {size_t(0), size_t(1), size_t(15), size_t(17), size_t(61440)}) {
            Bytes plain = message(n, 3);
            Bytes buffer = plain;
            // The tag goes behind the ciphertext, so a buffer used in place needs its room in
            // advance.
            buffer.resize(n + SEAL_TAG_SIZE);
            size_t used = 0;
            ASSERT_EQ(KEYED_OK, sealMessage(&pipe.sealing, buffer.data(), n, buffer.data(),
                                            buffer.size(), &used));
            // An empty message has no bytes to change, and the comparison would find two equal
            // empty strings.
            if (n > 0) {
                EXPECT_NE(plain, Bytes(buffer.begin(), buffer.begin() + n));
            }
            // The sealed length goes in through used and the plain length comes back in it. The
            // room offered is 16 bytes more than the text, so the result must be n and not the
            // size of the buffer.
            ASSERT_EQ(KEYED_OK, openMessage(&pipe.opening, buffer.data(), used, buffer.data(),
                                            buffer.size(), &used));
            EXPECT_EQ(n, used);
            EXPECT_EQ(plain, Bytes(buffer.begin(), buffer.begin() + n));
        }
    }
}

// Whatever a relay does to the third message of a run, it does not open, nothing of it is
// shown, and the direction opens nothing more, not even the genuine message.
TEST(SealedDirection, ChangedDroppedRepeatedOrMovedMessagesEndTheDirection) {
    struct Row {
        const char* what;
        // From the sealed messages 0 to 3, what arrives third (after 0 and 1 opened).
        Bytes (*arrives)(const std::vector<Bytes>& sealed);
    } rows[] = {
        {"a bit of the ciphertext",
         [](const std::vector<Bytes>& s) {
             Bytes m = s[2];
             m[5] ^= 0x01;
             return m;
         }},
        {"a bit of the tag",
         [](const std::vector<Bytes>& s) {
             Bytes m = s[2];
             m.back() ^= 0x80;
             return m;
         }},
        {"cut short",
         [](const std::vector<Bytes>& s) { return Bytes(s[2].begin(), s[2].end() - 1); }},
        {"a byte more",
         [](const std::vector<Bytes>& s) {
             Bytes m = s[2];
             m.push_back(0);
             return m;
         }},
        {"shorter than a tag",
         [](const std::vector<Bytes>& s) { return Bytes(s[2].begin(), s[2].begin() + 15); }},
        {"dropped (the fourth instead)", [](const std::vector<Bytes>& s) { return s[3]; }},
        {"repeated (the second again)", [](const std::vector<Bytes>& s) { return s[1]; }},
        {"moved (the first again)", [](const std::vector<Bytes>& s) { return s[0]; }},
    };
    for (SealCipher cipher : CIPHERS) {
        for (const Row& r : rows) {
            // A failed open ends the direction for good, so every row starts with a new pair of
            // ends.
            Pipe pipe(cipher, key(5));
            std::vector<Bytes> sealed;
            // All four are sealed before any is opened, so that a row can deliver a later one or
            // repeat an earlier one.
            for (uint8_t i = 0; i < 4; ++i) sealed.push_back(pipe.seal(message(40, i)));
            Bytes opened;
            ASSERT_EQ(KEYED_OK, pipe.open(sealed[0], &opened));
            ASSERT_EQ(KEYED_OK, pipe.open(sealed[1], &opened));
            // The opening end expects counter 2 here. The moved and repeated messages are genuine,
            // but were sealed under counters 3, 1 and 0, so their tags do not check.
            EXPECT_EQ(KEYED_OPEN_FAILED, pipe.open(r.arrives(sealed), &opened)) << r.what;
            // Pipe::open had filled the buffer with 0xEE, so zeros mean that openMessage cleared
            // it. In the row shorter than a tag the buffer is empty and this holds by itself.
            EXPECT_EQ(Bytes(opened.size(), 0), opened) << r.what;
            EXPECT_TRUE(pipe.opening.ended);
            // This one is unchanged and has the counter that was expected; only the ended state
            // keeps it out.
            EXPECT_EQ(KEYED_DIRECTION_ENDED, pipe.open(sealed[2], &opened)) << r.what;
        }
    }
}

// A message of another direction or another key does not open either.
TEST(SealedDirection, OnlyItsOwnKeyAndCipherOpenIt) {
    Pipe right(SEAL_AES_256_GCM, key(1));
    // The first message of its direction, as it is for the two pipes below: the counters agree,
    // and only the key or the cipher differs.
    Bytes sealed = right.seal(message(32, 0));
    Pipe otherKey(SEAL_AES_256_GCM, key(2));
    Pipe otherCipher(SEAL_CHACHA20_POLY1305, key(1));
    Bytes opened;
    EXPECT_EQ(KEYED_OPEN_FAILED, otherKey.open(sealed, &opened));
    EXPECT_EQ(KEYED_OPEN_FAILED, otherCipher.open(sealed, &opened));
    // An end seals or opens, never both.
    size_t used;
    // The wrong role gets the same answer as an ended direction, though neither of these ends has
    // failed before.
    EXPECT_EQ(KEYED_DIRECTION_ENDED,
              sealMessage(&right.opening, opened.data(), 0, opened.data(), 64, &used));
    EXPECT_EQ(KEYED_DIRECTION_ENDED,
              openMessage(&right.sealing, sealed.data(), sealed.size(), opened.data(), 64, &used));
}

TEST(SealedDirection, SmallBufferLeavesTheCounterAndExhaustedCounterIsRefused) {
    Pipe pipe(SEAL_CHACHA20_POLY1305, key(3));
    uint8_t out[64];
    size_t used = 0;
    // 49 bytes and the 16 of the tag make 65, one more than the buffer holds. The refusal uses up
    // no nonce and the direction stays open, so the caller can try again with more room.
    EXPECT_EQ(KEYED_NO_ROOM, sealMessage(&pipe.sealing, out, 49, out, sizeof out, &used));
    EXPECT_EQ(0u, pipe.sealing.counter);
    EXPECT_FALSE(pipe.sealing.ended);

    // The last nonce the counter may take is 2^64 - 2.
    pipe.sealing.counter = pipe.opening.counter = UINT64_MAX - 1;
    Bytes opened;
    ASSERT_EQ(KEYED_OK, pipe.open(pipe.seal(message(8, 0)), &opened));
    // The next counter would be 2^64 - 1, which is refused. The first refusal names the reason and
    // ends the direction, so the second reports only that it has ended.
    EXPECT_EQ(KEYED_COUNTER_EXHAUSTED, sealMessage(&pipe.sealing, out, 8, out, sizeof out, &used));
    EXPECT_EQ(KEYED_DIRECTION_ENDED, sealMessage(&pipe.sealing, out, 8, out, sizeof out, &used));
}

TEST(CipherChoice, AesOnlyWhenBothEndsHaveItsInstructions) {
    EXPECT_EQ(SEAL_AES_256_GCM, agreedCipher(SEAL_AES_256_GCM, SEAL_AES_256_GCM));
    EXPECT_EQ(SEAL_CHACHA20_POLY1305, agreedCipher(SEAL_AES_256_GCM, SEAL_CHACHA20_POLY1305));
    EXPECT_EQ(SEAL_CHACHA20_POLY1305, agreedCipher(SEAL_CHACHA20_POLY1305, SEAL_AES_256_GCM));
    // A value of 0 from one end also leads to ChaCha20-Poly1305, whatever the other end prefers.
    EXPECT_EQ(SEAL_CHACHA20_POLY1305, agreedCipher(SealCipher(0), SEAL_AES_256_GCM));

    // This machine's answer agrees with what the kernel says of its CPU.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    bool aes = false, pclmul = false, x86 = false;
    // Stops at the first CPU's flags line or at the end of the file; the test after the loop tells
    // the two apart.
    while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
    }
    if (line.rfind("flags", 0) == 0) {
        x86 = true;
        // The blank in front keeps longer names from matching: "vaes" contains "aes" but not "
        // aes".
        aes = line.find(" aes") != std::string::npos;
        pclmul = line.find(" pclmulqdq") != std::string::npos;
    }
    if (!x86) GTEST_SKIP() << "no x86 flags line in /proc/cpuinfo";
    // GCM needs both: the AES instructions for the cipher and the carry-less multiplication for
    // its tag.
    EXPECT_EQ(aes && pclmul ? SEAL_AES_256_GCM : SEAL_CHACHA20_POLY1305, preferredCipher());
}
