// A large file's data on a keyed session, each piece opened on a lane while the next arrives:
// what the lengths decide before a piece has opened, and that nothing of a piece is written or
// counted unless it opened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>

#include "io/keyedUse.h"
#include "io/transfer.h"
#include "keyed/keyedStatus.h"
#include "netbios/ncb.h"
#include "platform/worker.h"
#include "protocol/dataPhase.h"
#include "protocol/digest.h"
#include "receiver/dataIn.h"
#include "receiver/sink.h"
#include "sender/recording.h"

namespace {

// Checks how the length of a sealed message is split into data and digest, then runs a whole keyed
// transfer in memory. KeyedData holds both ends: sendFile seals each piece into the Wire queue, a
// row's relay function alters the queue, and receiveData takes the messages from it and writes the
// opened data to a temporary file. Sending finishes before receiving starts, so the relay sees the
// complete transfer. The result, the byte count and the file must then agree on how many leading
// pieces were kept.
constexpr uint32_t PIECE = FLOW_DATA_SIZE;

TEST(SealedData, WhatAPieceBringsFollowsFromItsLengthAlone) {
    // One full chunk and a shorter second one, so that a chunk's end inside the file (CHUNK_SIZE -
    // 100) and the chunk's end that is also the file's end (BIG - 100) are separate cases.
    constexpr uint64_t BIG = CHUNK_SIZE + 3 * PIECE;
    // With digests, bytes up to the chunk's end are data and the rest is digest. At BIG - 100 a
    // length of 108 gives 100 data bytes and 8 of a digest, so digestWhole is false; a length of
    // 60 stays inside the chunk. Without digests nothing is split off: 300 bytes there all count
    // as data, though the file lacks only 100.
    struct Row {
        const char* what;
        uint64_t pos, fileSize;
        bool digests;
        uint16_t length;
        PieceStep step;
        uint16_t room;  // for the piece at pos
    } rows[] = {
        {"inside a chunk", 0, BIG, true, PIECE, {PIECE, false, true, true}, PIECE},
        {"a chunk's end, more chunks", CHUNK_SIZE - 100, BIG, true, 100 + DIGEST_SIZE,
         {100, true, true, true}, 100 + DIGEST_SIZE},
        {"the file's end", BIG - 100, BIG, true, 100 + DIGEST_SIZE, {100, true, true, false},
         100 + DIGEST_SIZE},
        {"a chunk's end short of its digest", BIG - 100, BIG, true, 108, {100, true, false, false},
         100 + DIGEST_SIZE},
        {"short of the chunk's end", BIG - 100, BIG, true, 60, {60, false, true, true},
         100 + DIGEST_SIZE},
        {"no digests, inside", 0, BIG, false, PIECE, {PIECE, false, true, true}, PIECE},
        {"no digests, the end", BIG - 100, BIG, false, 100, {100, true, true, false}, PIECE},
        {"no digests, past the end", BIG - 100, BIG, false, 300, {300, true, true, false}, PIECE},
        {"an empty file's digest", 0, 0, true, DIGEST_SIZE, {0, true, true, false}, DIGEST_SIZE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        PieceStep s = pieceStep(r.pos, r.fileSize, r.digests, PIECE, r.length);
        EXPECT_EQ(r.step.data, s.data);
        EXPECT_EQ(r.step.chunkEnds, s.chunkEnds);
        EXPECT_EQ(r.step.digestWhole, s.digestWhole);
        EXPECT_EQ(r.step.more, s.more);
        // The room takes no received length, so it can be known before the message comes. That is
        // why the rows of 108 and 60 bytes expect the same room as the full one.
        EXPECT_EQ(r.room, pieceRoom(r.pos, r.fileSize, r.digests, PIECE));
    }
}

// What the sender sealed, on its way to the receiver, which a relay may change.
struct Wire {
    std::deque<std::string> messages;
};

uint8_t wireSend(void* context, const uint8_t* bytes, uint16_t length, bool) {
    static_cast<Wire*>(context)->messages.emplace_back(reinterpret_cast<const char*>(bytes),
                                                       length);
    return 0;
}

uint8_t wireReceive(void* context, uint8_t* buffer, uint16_t capacity, uint16_t* length) {
    auto* wire = static_cast<Wire*>(context);
    // An emptied queue reads as a closed session, which is how the row with the last message
    // dropped ends.
    if (wire->messages.empty()) return NRC_SESSION_CLOSED;
    std::string m = wire->messages.front();
    wire->messages.pop_front();
    // The message has already left the queue here, so one that is too long is lost, with buffer
    // and length untouched.
    if (m.size() > capacity) return NRC_INCOMPLETE;
    memcpy(buffer, m.data(), m.size());
    *length = uint16_t(m.size());
    return 0;
}

// A sender's and a receiver's end keyed from one ISK, the wire between them, and the file the
// receiver writes into.
struct KeyedData {
    // The members are initialized in this order: link needs the address of wire, and mkstemp fills
    // in path. Both transfers point at link, so a KeyedData must not be copied or moved.
    Wire wire;
    MessageLink link{&wire, wireSend, wireReceive};
    KeyedUse* senderKeys = static_cast<KeyedUse*>(calloc(1, sizeof(KeyedUse)));
    KeyedUse* receiverKeys = static_cast<KeyedUse*>(calloc(1, sizeof(KeyedUse)));
    Transfer sender = {};
    Transfer receiver = {};
    uint8_t* blocks = static_cast<uint8_t*>(malloc(WRITE_BEHIND_BLOCKS * WRITE_BEHIND_BLOCK_SIZE));
    uint8_t* dataBlock = static_cast<uint8_t*>(malloc(DATA_BLOCK_SIZE));
    char path[32] = "/tmp/sealedDataXXXXXX";
    int fd = mkstemp(path);

    // On so many lane threads: with one, the opening and the writes behind share it.
    explicit KeyedData(int threads = WORKER_LANES) {
        osWantWorkerThreads(threads);
        // Both ends get the same key but opposite roles, so that what one seals the other can
        // open.
        uint8_t isk[CPACE_ISK_SIZE] = {9};
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
        // cannot be used in a constructor.
        EXPECT_EQ(KEYED_OK, keyedChannelStart(&senderKeys->sealing.channel, CPACE_INITIATOR,
                                              SEAL_AES_256_GCM, isk));
        EXPECT_EQ(KEYED_OK, keyedChannelStart(&receiverKeys->sealing.channel, CPACE_RESPONDER,
                                              SEAL_AES_256_GCM, isk));
        senderKeys->sealing.on = receiverKeys->sealing.on = true;
        for (Transfer* t : {&sender, &receiver}) {
            t->link = &link;
            t->flow.features = FEATURE_DIGEST;
            t->flow.dataSize = PIECE;
            t->dataBlock = dataBlock;
        }
        sender.keyed = senderKeys;
        receiver.keyed = receiverKeys;
    }
    ~KeyedData() {
        // Puts back the default thread count, which would otherwise carry over into later tests in
        // this process.
        osWantWorkerThreads();
        close(fd);
        unlink(path);
        wipeKeyedUse(senderKeys);
        wipeKeyedUse(receiverKeys);
        free(senderKeys);
        free(receiverKeys);
        free(blocks);
        free(dataBlock);
    }

    // The file's pieces as the sender seals them: one chunk, its digest behind the last piece.
    void sendFile(const std::string& file) {
        // The digest is added once, over the whole file, so the file must fit in one chunk. An
        // empty file would send nothing, not even its digest.
        for (size_t pos = 0; pos < file.size(); pos += PIECE) {
            std::string piece = file.substr(pos, PIECE);
            if (pos + PIECE >= file.size()) {
                Digest d = digestOf(file.data(), file.size());
                piece.append(reinterpret_cast<const char*>(d.bytes), DIGEST_SIZE);
            }
            ASSERT_EQ(0, transferSend(&sender, reinterpret_cast<const uint8_t*>(piece.data()),
                                      uint16_t(piece.size())));
        }
    }

    std::string written() {
        std::string bytes(size_t(lseek(fd, 0, SEEK_END)), '\0');
        EXPECT_EQ(ssize_t(bytes.size()), pread(fd, bytes.data(), bytes.size(), 0));
        return bytes;
    }
};

TEST(SealedData, APieceIsWrittenAndCountedOnlyOnceItOpened) {
    std::string file(17 * PIECE + 4096, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes, which helps to show a
    // piece written in the wrong place.
    for (size_t i = 0; i < file.size(); ++i) file[i] = char(i * 7 + i / 251);
    // 17 full pieces and a last one of 4096 bytes, which also carries the digest.
    constexpr size_t PIECES = 18;
    struct Row {
        const char* what;
        // Indexes count messages from 0, so a change at index n leaves n good pieces before it.
        // Repeating message 8 at index 9 keeps 0 to 8, nine pieces; swapping 3 and 4 fails at
        // index 3 and keeps three.
        std::function<void(std::deque<std::string>*)> relay;
        DataResult result;
        uint8_t rc;
        size_t piecesKept;  // written and counted, from the start
    } rows[] = {
        {"every piece opens", [](std::deque<std::string>*) {}, DataResult::whole, 0, PIECES},
        {"a byte changed", [](std::deque<std::string>* w) { (*w)[5][100] ^= 1; },
         DataResult::broken, TRANSFER_NOT_AUTHENTIC, 5},
        {"the first piece's tag changed", [](std::deque<std::string>* w) { (*w)[0].back() ^= 1; },
         DataResult::broken, TRANSFER_NOT_AUTHENTIC, 0},
        {"repeated", [](std::deque<std::string>* w) { w->insert(w->begin() + 9, (*w)[8]); },
         DataResult::broken, TRANSFER_NOT_AUTHENTIC, 9},
        {"moved", [](std::deque<std::string>* w) { std::swap((*w)[3], (*w)[4]); },
         DataResult::broken, TRANSFER_NOT_AUTHENTIC, 3},
        // Longer than its room: it cannot be opened whole, and the session ends.
        {"grown", [](std::deque<std::string>* w) { (*w)[7].append(40, 'x'); },
         DataResult::broken, NRC_INCOMPLETE, 7},
        {"the last dropped", [](std::deque<std::string>* w) { w->pop_back(); },
         DataResult::broken, NRC_SESSION_CLOSED, PIECES - 1},
    };
    // The expected values do not depend on the thread count: however the opening is spread over
    // threads, the same pieces must be kept.
    for (int threads : {WORKER_LANES, 1, 0}) {
        SCOPED_TRACE(threads);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            // Each row starts with new keys, an empty wire and an empty file, since a failed row
            // leaves its session unusable.
            KeyedData k(threads);
            ASSERT_GE(k.fd, 0);
            // A fatal failure inside sendFile returns only from sendFile; this wrapper ends the
            // test as well.
            ASSERT_NO_FATAL_FAILURE(k.sendFile(file));
            row.relay(&k.wire.messages);
            RecordingOutput recording;
            SessionOutput out = recording.output();
            DataOutcome got =
                receiveData(&k.receiver, out, k.fd, file.size(), true, DataOutcome{}, k.blocks);
            EXPECT_EQ(row.result, got.result);
            EXPECT_EQ(row.rc, got.rc);
            // The last piece is short, so 18 * PIECE would exceed the file; for all pieces the
            // file's own size is used.
            size_t kept = row.piecesKept == PIECES ? file.size() : row.piecesKept * PIECE;
            EXPECT_EQ(kept, got.total);
            // Compares the length too, so bytes of a rejected piece left behind the kept ones
            // would fail here.
            EXPECT_EQ(file.substr(0, kept), k.written());
            // In these two cases no piece was rejected and the wire is empty.
            if (row.result == DataResult::whole || row.rc == NRC_SESSION_CLOSED) continue;
            // The session is over: nothing more opens.
            uint16_t length = 0;
            EXPECT_EQ(TRANSFER_NOT_AUTHENTIC,
                      transferReceive(&k.receiver, k.dataBlock, PIECE, &length));
        }
    }
}

}  // namespace
