// A keyed sender played from arbitrary bytes into the real keyed receiver: the handshake in
// the probe and its reply, the sender's proof, then the sender's messages sealed as they
// travel, each one as sent or changed, dropped, repeated or sent in clear. The receiver must
// end whatever comes, and everything it sends must open with the sender's keys; a receiver
// that meets an untouched probe must prove the key.
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "io/keyedUse.h"
#include "io/transfer.h"
#include "keyed/keyedStatus.h"
#include "netbios/ncb.h"
#include "protocol/keyedHandshake.h"
#include "receiver/receiverSession.h"
#include "sender/prepare.h"
#include "senderScript.h"

namespace {

// A fixed secret, for this target only.
constexpr char KEY_FILE[] = "JOE FUZZ-ONLY-SECRET\n";
constexpr char SECRET[] = "FUZZ-ONLY-SECRET";

// What the input makes of the handshake.
enum Opening : uint8_t { AS_SENT, PROBE_CHANGED, PROOF_CHANGED, PROOF_IN_CLEAR };
// What becomes of one sealed message on its way.
enum Way : uint8_t { SEALED, BYTE_CHANGED, DROPPED, REPEATED, IN_CLEAR };

struct KeyedSender {
    Bytes in;
    Opening opening;
    uint32_t features;  // what the probe offers: the sender's features, less the input's choice
    size_t changedAt;
    int step;  // 0 the probe is due, 1 its reply, 2 the proof, 3 the messages
    KeyOffer offer;
    uint8_t adA[HANDSHAKE_AD_MAX];
    size_t adALength;
    KeyedChannel channel;
    bool keyed;       // the reply proved the key
    bool seals;       // the receiver seals what it sends: our proof went as it was made
    uint8_t ta[CPACE_PROOF_SIZE];
    std::string last;  // the last message as it travelled
    size_t messages;
    size_t filled;  // bytes of filler data made so far
};

// At most a few hundred messages and a few MiB of data an input: each costs file work.
constexpr size_t MESSAGES_MAX = 256;
constexpr size_t FILLED_MAX = size_t(4) << 20;

std::string sealed(KeyedSender* s, const std::string& plain) {
    static uint8_t out[SEALED_MESSAGE_MAX + SEAL_TAG_SIZE];
    size_t used = 0;
    if (sealMessage(&s->channel.outgoing, reinterpret_cast<const uint8_t*>(plain.data()),
                    plain.size(), out, sizeof out, &used) != KEYED_OK)
        abort();
    return std::string(reinterpret_cast<const char*>(out), used);
}

std::string probe(KeyedSender* s) {
    static uint8_t block[TRANSFER_BLOCK_SIZE];
    memset(block, 0, sizeof block);
    ExtensionRecord record = placeholder(block, EXT_PROBE);
    record.features = s->features;
    size_t end = 0;
    if (offerKey(&s->offer, {reinterpret_cast<const uint8_t*>(SECRET), sizeof SECRET - 1}, "JOE",
                 "JACK", "", &record) != KEYED_OK ||
        writeMessageExtension(block, record, &end) != EXT_OK ||
        handshakeAd(block, end, false, s->adA, sizeof s->adA, &s->adALength) != KEYED_OK)
        abort();
    if (s->opening == PROBE_CHANGED) block[s->changedAt % (end + 8)] ^= 0x01;
    return std::string(reinterpret_cast<const char*>(block), sizeof block);
}

std::string proof(KeyedSender* s) {
    if (!s->keyed) return nextMessage(&s->in, true);
    std::string ta(reinterpret_cast<const char*>(s->ta), sizeof s->ta);
    if (s->opening == PROOF_IN_CLEAR) return ta;
    if (s->opening == PROOF_CHANGED) ta[s->changedAt % ta.size()] ^= 0x01;
    s->seals = s->opening == AS_SENT;
    return sealed(s, ta);
}

std::string message(KeyedSender* s) {
    std::string plain = nextMessage(&s->in, s->filled < FILLED_MAX);
    s->filled += plain.size();
    if (!s->keyed) return plain;
    uint8_t way = s->in.next();
    // Mostly as sent, so that the session goes on far enough to be worth fuzzing.
    switch (way < 0xE0 ? SEALED : Way(1 + (way & 3))) {
        case SEALED:
            return s->last = sealed(s, plain);
        case BYTE_CHANGED: {
            std::string m = sealed(s, plain);
            m[s->in.next() % m.size()] ^= char(1 + s->in.next() % 255);
            return m;
        }
        case DROPPED:
            sealed(s, plain);
            return s->last = sealed(s, nextMessage(&s->in, false));
        case REPEATED:
            return s->last.empty() ? sealed(s, plain) : s->last;
        case IN_CLEAR:
            return plain;
    }
    return plain;
}

uint8_t senderReceives(void* context, const uint8_t* bytes, uint16_t length, bool) {
    KeyedSender& s = *static_cast<KeyedSender*>(context);
    if (s.step == 1) {
        s.step = 2;
        ExtensionRecord reply;
        uint8_t adB[HANDSHAKE_AD_MAX];
        size_t adBLength = 0;
        s.keyed = readMessageExtension(bytes, length, &reply) == EXT_OK &&
                  reply.kind == EXT_ACKNOWLEDGEMENT &&
                  handshakeAd(bytes, length, true, adB, sizeof adB, &adBLength) == KEYED_OK &&
                  checkKeyAnswer(&s.offer, {s.adA, s.adALength}, reply, {adB, adBLength},
                                 &s.channel, s.ta) == KEYED_OK;
        // The receiver holds the secret: an untouched probe gets its proof.
        if (!s.keyed && s.opening != PROBE_CHANGED) abort();
        return NRC_GOOD;
    }
    if (!s.seals) return NRC_GOOD;
    static uint8_t opened[SEALED_MESSAGE_MAX];
    size_t used = 0;
    if (openMessage(&s.channel.incoming, bytes, length, opened, sizeof opened, &used) != KEYED_OK)
        abort();
    return NRC_GOOD;
}

uint8_t senderSends(void* context, uint8_t* buffer, uint16_t capacity, uint16_t* length) {
    KeyedSender& s = *static_cast<KeyedSender*>(context);
    std::string m;
    if (s.step == 0) {
        m = probe(&s);
        s.step = 1;
    } else if (s.step == 2) {
        m = proof(&s);
        s.step = 3;
    } else {
        if (s.in.left == 0 || s.messages >= MESSAGES_MAX) return NRC_SESSION_CLOSED;
        ++s.messages;
        m = message(&s);
    }
    return delivered(m, buffer, capacity, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static KeyedSender s;
    s = KeyedSender{};
    s.in = {data, size};
    uint8_t options = s.in.next();
    uint8_t opening = s.in.next();
    s.opening = Opening(opening & 3);
    s.features = SENDER_FEATURES & ~((opening & 4 ? FEATURE_CREDIT : 0) |
                                     (opening & 8 ? FEATURE_DIGEST : 0) |
                                     (opening & 16 ? FEATURE_FLOW : 0));
    s.changedAt = s.in.next();

    // The key file, its pacing of failed proofs and the sealing, fresh for each input: a paced
    // reply would only slow the fuzzing down.
    static KeyedUse keyed;
    memset(&keyed, 0, sizeof keyed);
    memcpy(keyed.file.bytes, KEY_FILE, sizeof KEY_FILE - 1);
    keyed.file.length = sizeof KEY_FILE - 1;
    NCB listen = {};
    memcpy(listen.ncb_callname, "JOE_SKIFMT      ", NCB_NAME_SIZE);

    static uint8_t block[TRANSFER_BLOCK_SIZE + DATA_BLOCK_SIZE];
    MessageLink link = {&s, senderReceives, senderSends};
    Transfer t = {0, 0, block, nullptr, block + TRANSFER_BLOCK_SIZE, {}, LOCK_STEP, {}, &link};
    t.keyed = &keyed;
    ReceiverOptions o = receiverOptions(options);
    serveConnected(&t, o, quietOutput(), "JOE", &listen);
    cpaceAbandon(&s.offer.cpace);
    keyedChannelEnd(&s.channel);
    wipeKeyedUse(&keyed);
    sodium_memzero(s.ta, sizeof s.ta);
    emptyTarget(o.target.directory);
    return 0;
}
