// The cost of sealing: seal and open messages of the keyed transfer's data size, one cipher
// at a time, on this one thread, and say how many bytes a second each manages.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "keyed/cipherChoice.h"
#include "keyed/keyedStatus.h"
#include "keyed/sealedDirection.h"

namespace {

constexpr size_t MESSAGE = 61440;

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Seals a batch of messages, then opens them in the same order, count messages in all; the
// batch stays in the caches as a send buffer does. The best of rounds.
void measure(SealCipher cipher, const char* name, int count, int rounds) {
    constexpr int BATCH = 16;
    constexpr size_t SEALED = MESSAGE + SEAL_TAG_SIZE;
    uint8_t key[DIRECTION_KEY_SIZE] = {1, 2, 3};
    std::vector<uint8_t> plain(MESSAGE, 0x5A);
    std::vector<uint8_t> sealed(BATCH * SEALED);
    std::vector<uint8_t> opened(MESSAGE);
    double bestSeal = 1e9, bestOpen = 1e9;
    for (int round = 0; round < rounds; ++round) {
        SealedDirection out, in;
        if (sealedDirectionStart(&out, cipher, false, key) != KEYED_OK ||
            sealedDirectionStart(&in, cipher, true, key) != KEYED_OK) {
            fprintf(stderr, "%s: libcrypto cannot make the cipher\n", name);
            exit(1);
        }
        std::chrono::steady_clock::duration sealing{}, opening{};
        for (int done = 0; done < count; done += BATCH) {
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < BATCH; ++i) {
                size_t used;
                if (sealMessage(&out, plain.data(), MESSAGE, sealed.data() + i * SEALED, SEALED,
                                &used) != KEYED_OK)
                    exit(1);
            }
            auto t1 = std::chrono::steady_clock::now();
            for (int i = 0; i < BATCH; ++i) {
                size_t used;
                if (openMessage(&in, sealed.data() + i * SEALED, SEALED, opened.data(), MESSAGE,
                                &used) != KEYED_OK) {
                    fprintf(stderr, "%s: a sealed message did not open\n", name);
                    exit(1);
                }
            }
            auto t2 = std::chrono::steady_clock::now();
            sealing += t1 - t0;
            opening += t2 - t1;
        }
        sealedDirectionEnd(&out);
        sealedDirectionEnd(&in);
        if (seconds(sealing) < bestSeal) bestSeal = seconds(sealing);
        if (seconds(opening) < bestOpen) bestOpen = seconds(opening);
    }
    double bytes = double((count + BATCH - 1) / BATCH * BATCH) * MESSAGE;
    printf("  %-18s seal %7.0f MB/s   open %7.0f MB/s   seal+open %7.0f MB/s\n", name,
           bytes / bestSeal / 1e6, bytes / bestOpen / 1e6, bytes / (bestSeal + bestOpen) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? atoi(argv[1]) : 4096;  // 240 MiB a round
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    if (count <= 0 || rounds <= 0) {
        fprintf(stderr, "usage: seal-cost [messages [rounds]]\n");
        return 2;
    }
    printf("%d messages of %zu bytes, best of %d rounds, one thread; this CPU prefers %s\n", count,
           MESSAGE, rounds,
           preferredCipher() == SEAL_AES_256_GCM ? "AES-256-GCM" : "ChaCha20-Poly1305");
    measure(SEAL_AES_256_GCM, "AES-256-GCM", count, rounds);
    measure(SEAL_CHACHA20_POLY1305, "ChaCha20-Poly1305", count, rounds);
    return 0;
}
