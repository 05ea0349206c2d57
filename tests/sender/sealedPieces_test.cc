// A large file's data on a keyed session, sealed on a lane while the thread reads and sends:
// once opened, the messages are those the open transfer sends, in their order, whatever the file
// does meanwhile and however many threads carry the lanes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "io/keyedUse.h"
#include "io/transfer.h"
#include "keyed/keyedStatus.h"
#include "netbios/ncb.h"
#include "platform/worker.h"
#include "protocol/dataPhase.h"
#include "sender/dataOut.h"
#include "sender/recording.h"
#include "support/testDirs.h"

namespace {

constexpr Flow DIGESTS = {FEATURE_FLOW | FEATURE_DIGEST, 32, FLOW_DATA_SIZE};
constexpr Flow PLAIN_PIECES = {FEATURE_FLOW, 32, FLOW_DATA_SIZE};
constexpr Flow SMALL_PIECES = {FEATURE_FLOW | FEATURE_DIGEST, 32, 4096};

// What one data phase sent, as the receiver reads it.
struct Phase {
    std::vector<std::string> messages;
    DataEnd end;
    std::string said;
};

struct Recorded {
    std::vector<std::string> sent;
};

uint8_t recordSend(void* context, const uint8_t* bytes, uint16_t length, bool) {
    static_cast<Recorded*>(context)->sent.emplace_back(reinterpret_cast<const char*>(bytes),
                                                       length);
    return 0;
}

uint8_t nothingToReceive(void*, uint8_t*, uint16_t, uint16_t*) { return NRC_SESSION_CLOSED; }

std::string patterned(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = char(i * 13 + i / 4093);
    return bytes;
}

// The data phase of a file whose header said declared bytes, read from path; keyed, each
// message sent is opened by the receiver's end, in order, the first of them numbered
// firstNumber. *sealingEnded: the sender's outgoing direction was ended.
Phase sendPhase(const Flow& flow, const std::string& path, uint64_t declared, bool readAhead,
                bool keyed, uint64_t firstNumber = 0, bool* sealingEnded = nullptr) {
    Recorded recorded;
    MessageLink link{&recorded, recordSend, nothingToReceive};
    static uint8_t blocks[2 * TRANSFER_BLOCK_SIZE + DATA_BLOCK_SIZE];
    Transfer t = {0,  0,    blocks, blocks + TRANSFER_BLOCK_SIZE, blocks + 2 * TRANSFER_BLOCK_SIZE,
                  {}, flow, {}};
    t.link = &link;
    auto* senderKeys = static_cast<KeyedUse*>(calloc(1, sizeof(KeyedUse)));
    auto* receiverKeys = static_cast<KeyedUse*>(calloc(1, sizeof(KeyedUse)));
    if (keyed) {
        uint8_t isk[CPACE_ISK_SIZE] = {5};
        EXPECT_EQ(KEYED_OK, keyedChannelStart(&senderKeys->sealing.channel, CPACE_INITIATOR,
                                              SEAL_AES_256_GCM, isk));
        EXPECT_EQ(KEYED_OK, keyedChannelStart(&receiverKeys->sealing.channel, CPACE_RESPONDER,
                                              SEAL_AES_256_GCM, isk));
        senderKeys->sealing.on = true;
        senderKeys->sealing.channel.outgoing.counter = firstNumber;
        receiverKeys->sealing.channel.incoming.counter = firstNumber;
        t.keyed = senderKeys;
    }
    RecordingOutput recording;
    SessionOutput out = recording.output();
    Sending sending = {&t, &out};
    sending.receiver = ReceiverKind::EXTENDED;
    OutgoingFile file;
    file.path = path;
    file.fileSize = declared;
    file.verdict = 3;
    file.descriptor.fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(file.descriptor.fd, 0);
    if (readAhead) {
        // The first piece, read while the verdict travelled.
        ssize_t n = read(file.descriptor.fd, t.dataBlock, TRANSFER_BLOCK_SIZE);
        file.prefetched = true;
        file.firstReadOk = n >= 0;
        file.firstGot = n > 0 ? uint32_t(n) : 0;
    }
    Phase phase;
    phase.end = sendData(&sending, &file);
    phase.said = recording.said;
    if (sealingEnded) *sealingEnded = senderKeys->sealing.channel.outgoing.ended;
    for (const std::string& m : recorded.sent) {
        if (!keyed) {
            phase.messages.push_back(m);
            continue;
        }
        std::string opened(m.size(), '\0');
        size_t length = 0;
        EXPECT_EQ(KEYED_OK, openMessage(&receiverKeys->sealing.channel.incoming,
                                        reinterpret_cast<const uint8_t*>(m.data()), m.size(),
                                        reinterpret_cast<uint8_t*>(opened.data()), opened.size(),
                                        &length));
        phase.messages.push_back(opened.substr(0, length));
    }
    wipeKeyedUse(senderKeys);
    wipeKeyedUse(receiverKeys);
    free(senderKeys);
    free(receiverKeys);
    return phase;
}

// Large enough for its pieces to be sealed on the lane.
constexpr uint64_t LARGE = FLOW_LARGE_FILE + 1234;

TEST(SealedPieces, OpenedTheyAreTheOpenTransfersMessages) {
    struct Row {
        const char* what;
        Flow flow;
        uint64_t declared;
        uint64_t onDisk;
        bool readAhead;
        DataEnd end;
    } rows[] = {
        {"pieces and a short last one", DIGESTS, LARGE, LARGE, false, DataEnd::SENT},
        {"two chunks, the first ending inside a piece", DIGESTS,
         CHUNK_SIZE + 3 * FLOW_DATA_SIZE + 7, CHUNK_SIZE + 3 * FLOW_DATA_SIZE + 7, false,
         DataEnd::SENT},
        {"without digests", PLAIN_PIECES, 2 * LARGE, 2 * LARGE, false, DataEnd::SENT},
        {"small pieces", SMALL_PIECES, LARGE, LARGE, false, DataEnd::SENT},
        {"the first piece read while the verdict travelled", DIGESTS, LARGE, LARGE, true,
         DataEnd::SENT},
        {"grew since its header", DIGESTS, LARGE, LARGE + 500, false, DataEnd::SENT},
        {"shrank since its header", DIGESTS, LARGE, LARGE - 2 * FLOW_DATA_SIZE - 100, false,
         DataEnd::BROKEN},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string path = dir / "large.bin";
        writeFile(path, patterned(size_t(row.onDisk)));
        Phase open = sendPhase(row.flow, path, row.declared, row.readAhead, false);
        EXPECT_EQ(row.end, open.end);
        ASSERT_GT(open.messages.size(), 3u);
        // Apart, sharing one thread, and on the caller's thread alone.
        for (int threads : {WORKER_LANES, 1, 0}) {
            SCOPED_TRACE(threads);
            osWantWorkerThreads(threads);
            Phase keyed = sendPhase(row.flow, path, row.declared, row.readAhead, true);
            EXPECT_EQ(open.end, keyed.end);
            EXPECT_EQ(open.said, keyed.said);
            ASSERT_EQ(open.messages.size(), keyed.messages.size());
            for (size_t i = 0; i < open.messages.size(); ++i)
                ASSERT_EQ(open.messages[i], keyed.messages[i]) << "message " << i;
        }
        osWantWorkerThreads();
    }
}

// A piece that cannot be sealed (here the direction's counter runs out) while the lane holds
// the direction and the thread goes on reading and handing over: the pieces before it go,
// sealed, nothing from it on, and the session ends.
TEST(SealedPieces, APieceThatCannotBeSealedEndsTheSessionAfterThoseBeforeIt) {
    TempDir dir;
    std::string path = dir / "large.bin";
    writeFile(path, patterned(size_t(LARGE)));
    Phase open = sendPhase(DIGESTS, path, LARGE, false, false);
    for (int threads : {WORKER_LANES, 1, 0}) {
        SCOPED_TRACE(threads);
        osWantWorkerThreads(threads);
        for (uint64_t room : {1, 2, 3, 5}) {
            SCOPED_TRACE(room);
            bool ended = false;
            // The last number a direction may take is 2^64 - 2.
            Phase keyed =
                sendPhase(DIGESTS, path, LARGE, false, true, UINT64_MAX - room, &ended);
            EXPECT_EQ(DataEnd::BROKEN, keyed.end);
            EXPECT_TRUE(ended);
            ASSERT_EQ(size_t(room), keyed.messages.size());
            for (size_t i = 0; i < keyed.messages.size(); ++i)
                EXPECT_EQ(open.messages[i], keyed.messages[i]) << "message " << i;
        }
    }
    osWantWorkerThreads();
}

}  // namespace
