// A file's data on the sender: the claim, then one loop for plain pieces and for chunks with
// their digests.
#include "sender/dataOut.h"

#include <cstdlib>
#include <cstring>

#include "io/fileDigest.h"
#include "platform/fileInfo.h"
#include "platform/terminal.h"
#include "platform/worker.h"
#include "protocol/creditMessages.h"
#include "protocol/dataPhase.h"
#include "protocol/statusText.h"
#include "sender/answers.h"
#include "sender/lanes.h"
#include "sender/ledger.h"
#include "sender/sendFailures.h"
#include "sender/window.h"

namespace {

// Where the data begins (0, or where a partial file ended) and whether the verdict is out.
struct Phase {
    uint64_t from;
    bool verdictShown;
};

// The verdict, once. An acceptance is final only once the data has moved; its progress follows.
void showOnce(Sending* sending, OutgoingFile* file, Phase* phase, bool whenDataHasMoved) {
    if (phase->verdictShown) return;
    showVerdict(*sending, file, phase->from, whenDataHasMoved);
    if (whenDataHasMoved) sending->out->fileBegins(sending->out->context, file->fileSize);
    phase->verdictShown = true;
}

// The claim on a file the receiver holds in whole or in part: the digest of the whole file, or
// of as much as the partial file holds. A file that cannot be read to there is sent whole, and
// fails where it cannot be read.
Claim claimOn(const Transfer* transfer, const OutgoingFile& file) {
    if (file.holds == ReceiverHolds::NOTHING) return Claim{CLAIM_NONE, {}};
    bool partial = file.holds == ReceiverHolds::PARTIAL;
    Claim claim = {partial ? uint8_t(CLAIM_PREFIX) : uint8_t(CLAIM_FILE), {}};
    uint64_t deadline = osMonotonicMs() + SENDER_DIGEST_MS;
    if (digestFileStretch(file.descriptor.fd, 0, partial ? file.held : file.fileSize,
                          transfer->dataBlock, FLOW_DATA_SIZE, deadline,
                          &claim.digest) != FILE_DIGEST_OK)
        claim.kind = CLAIM_NONE;
    return claim;
}

// The claim on the file, sent: file->awaitsWord when the receiver answers it with its word. On
// credit the sender goes on meanwhile, so the claim goes out with what follows. The SEND's code.
uint8_t sendClaim(Sending* sending, OutgoingFile* file) {
    Transfer* transfer = sending->transfer;
    Claim claim = claimOn(transfer, *file);
    uint8_t message[CLAIM_MESSAGE_MAX];
    uint16_t n = writeClaim(claim, message);
    bool answered = claimAnswered(claim);
    bool withNext = file->onCredit || (!answered && dataWithNext(transfer->flow, file->fileSize));
    file->claimGone = true;
    file->awaitsWord = answered;
    return transferSend(transfer, message, n, withNext);
}

// The receiver's word on the claim, read now: on credit past the replies that come before it,
// else after the replies to every open file.
AnswerStatus awaitWord(Sending* sending, OutgoingFile* file, uint8_t* rc) {
    if (!file->onCredit) {
        AnswerStatus status = awaitMatch(sending, &file->word, rc);
        file->awaitsWord = false;
        file->wordIn = status == AnswerStatus::READ;
        return status;
    }
    while (file->awaitsWord) {
        AnswerStatus status = readOnCredit(sending, rc);
        if (status != AnswerStatus::READ) return status;
    }
    return AnswerStatus::READ;
}

// The claim (unless it went already) and the receiver's word on it: where the data goes on
// from, or the end of the phase when the receiver needs none of it. On credit, data that
// follows the word goes behind a marker of its own.
bool settleClaim(Sending* sending, OutgoingFile* file, Phase* phase, DataEnd* end) {
    const SessionOutput& out = *sending->out;
    *end = DataEnd::BROKEN;
    uint8_t rc = file->claimGone ? 0 : sendClaim(sending, file);
    if (rc != 0) {
        showOnce(sending, file, phase, true);
        sendFailed(*sending, rc);
        return false;
    }
    if (file->awaitsWord) {
        AnswerStatus status = awaitWord(sending, file, &rc);
        if (status != AnswerStatus::READ) {
            showOnce(sending, file, phase, true);
            closeFile(file);
            answerFailed(*sending, status, rc);
            return false;
        }
    }
    uint8_t word = file->wordIn ? file->word : uint8_t(MATCH_DIFFERS);
    if (word == MATCH_DIFFERS_KEPT && file->holds == ReceiverHolds::CANDIDATE) {
        // A target that cannot be replaced: refused, as a reply of 48 refuses it.
        char text[MESSAGE_BUFFER_SIZE];
        snprintf(text, sizeof text, " (%s)", statusText(ST_RECEIVER_OPEN_FAILED));
        showAfterFileLine(out, file, text);
        *end = DataEnd::REFUSED;
        return false;
    }
    bool same = word == MATCH_SAME;
    if (same && file->holds == ReceiverHolds::CANDIDATE) {
        showAfterFileLine(out, file, " (File unchanged)");
        *end = DataEnd::HELD;
        return false;
    }
    phase->from = same ? file->held : 0;
    if (file->onCredit && file->wordIn) {
        rc = sendMarker(sending, *file, phase->from);
        if (rc != 0) {
            showOnce(sending, file, phase, true);
            sendFailed(*sending, rc);
            return false;
        }
    }
    showOnce(sending, file, phase, true);
    // The digest read the file: its data is read again from where it begins.
    if (osSeekTo(file->descriptor.fd, phase->from) != 0) {
        readFailed(*sending, file);
        return false;
    }
    file->prefetched = false;
    return true;
}

// A large file's pieces on a keyed session: each is sealed on SEALING_LANE while the thread
// sends the one before it and reads the next. Handed over before the one before is awaited, so
// that the lane finds its next job waiting rather than going to sleep between pieces.
constexpr int SEALING_BLOCKS = 3;
struct SealingAhead {
    bool on;
    uint8_t* blocks;
    CipherJob jobs[SEALING_BLOCKS];
    uint64_t moved[SEALING_BLOCKS];  // where the file stands once that piece has gone
    int next;                        // the block the next piece is read into
};

constexpr size_t SEALING_BLOCK_SIZE = DATA_BLOCK_SIZE + TRANSFER_TAG_SIZE;

// On where the thread is the limit, and there is room: otherwise every piece is sealed as it goes.
void startSealing(SealingAhead* s, const Transfer* transfer, uint64_t left, bool withNext) {
    *s = {};
    if (!transferSealed(transfer) || withNext || left <= 3 * uint64_t(transfer->flow.dataSize))
        return;
    s->blocks = static_cast<uint8_t*>(malloc(SEALING_BLOCKS * SEALING_BLOCK_SIZE));
    s->on = s->blocks != nullptr;
    if (s->on) osLaneStreams(SEALING_LANE, true);
    for (CipherJob& job : s->jobs) {
        job.transfer = transfer;
        job.lane = SEALING_LANE;
        job.seals = true;
    }
}

// A busy machine that does not run the lane in time makes every piece wait for it.
bool laneBehind(const SealingAhead& s) {
    for (const CipherJob& job : s.jobs)
        if (cipherLaneBehind(job)) return true;
    return false;
}

uint8_t* blockOf(const SealingAhead& s, int block) {
    return s.blocks + size_t(block) * SEALING_BLOCK_SIZE;
}

// Every piece handed over is sealed and the blocks freed; rc, the session ended first when the
// sealing failed.
uint8_t endSealing(SealingAhead* s, const Transfer* transfer, uint8_t rc) {
    uint8_t failed = 0;
    for (int i = 1; i <= SEALING_BLOCKS; ++i) {
        uint16_t unused = 0;
        uint8_t jobRc = awaitCipher(&s->jobs[(s->next + i) % SEALING_BLOCKS], &unused);
        if (!failed) failed = jobRc;
    }
    if (rc == TRANSFER_NOT_SEALED || failed) transferEndSealed(transfer, TRANSFER_NOT_SEALED);
    if (s->on) osLaneStreams(SEALING_LANE, false);
    free(s->blocks);
    s->blocks = nullptr;
    s->on = false;
    return rc;
}

}  // namespace

DataEnd sendData(Sending* sending, OutgoingFile* file) {
    Transfer* transfer = sending->transfer;
    const SessionOutput& out = *sending->out;
    bool digests = (transfer->flow.features & FEATURE_DIGEST) != 0;
    Phase phase = {0, false};
    if (digests && file->claimDue) {
        DataEnd end;
        if (!settleClaim(sending, file, &phase, &end)) return end;
    }
    DigestState digest;
    if (digests && !beginDigest(&digest)) {
        showOnce(sending, file, &phase, true);
        say(out, KIND_ERROR, "%s", statusText(ST_OUT_OF_MEMORY));
        readFailed(*sending, file);
        return DataEnd::BROKEN;
    }
    uint64_t fileSize = file->fileSize;
    uint32_t dataSize = transfer->flow.dataSize;
    bool withNext = dataWithNext(transfer->flow, fileSize);
    SealingAhead sealing;
    startSealing(&sealing, transfer, fileSize - phase.from, withNext);
    uint8_t* dataBlock = sealing.on ? blockOf(sealing, 0) : transfer->dataBlock;
    // The verdict is shown after the first piece has gone: the receiver waits for it.
    auto sent = [&](uint8_t rc, uint64_t moved) {
        showOnce(sending, file, &phase, true);
        if (rc == 0) {
            out.fileMoved(out.context, moved);
            return true;
        }
        if (digests) releaseDigest(&digest);
        sendFailed(*sending, rc);
        return false;
    };
    // The piece before the next goes once it is sealed.
    auto sendSealed = [&]() {
        int block = (sealing.next + SEALING_BLOCKS - 1) % SEALING_BLOCKS;
        CipherJob* job = &sealing.jobs[block];
        if (!job->busy) return true;
        uint16_t length = 0;
        uint8_t rc = awaitCipher(job, &length);
        if (rc == 0) rc = transferSendSealed(transfer, job->bytes, length);
        if (rc != 0) return sent(endSealing(&sealing, transfer, rc), 0);
        return sent(0, sealing.moved[block]);
    };
    auto sendPiece = [&](uint8_t* bytes, uint16_t length, uint64_t moved) {
        if (!sealing.on) return sent(transferSend(transfer, bytes, length, withNext), moved);
        int block = sealing.next;
        if (!sealing.jobs[block].onThread && laneBehind(sealing)) {
            // The piece on the lane goes first; no other is out, and the rest are sealed here.
            if (!sendSealed()) return false;
            for (CipherJob& job : sealing.jobs) job.onThread = true;
        }
        sealing.moved[block] = moved;
        handOverCipher(&sealing.jobs[block], bytes, length);
        if (!sendSealed()) return false;
        sealing.next = (block + 1) % SEALING_BLOCKS;
        dataBlock = blockOf(sealing, sealing.next);
        return true;
    };
    auto sendLast = [&]() {
        if (!sealing.on) return true;
        if (!sendSealed()) return false;
        endSealing(&sealing, transfer, 0);
        return true;
    };
    // A file that cannot be read to its end: what was read before goes, then its verdict and
    // the failure's line.
    auto readBroke = [&]() {
        if (!sendLast()) return DataEnd::BROKEN;
        if (digests) releaseDigest(&digest);
        showOnce(sending, file, &phase, digests);
        readFailed(*sending, file);
        return DataEnd::BROKEN;
    };
    // A piece read ahead while the verdict travelled serves when it fits the first message; with
    // digests a failed or empty read ahead is read again.
    bool ahead = file->prefetched;
    if (digests)
        ahead = ahead && file->firstReadOk && file->firstGot > 0 &&
                file->firstGot <= transfer->flow.dataSize;
    if (file->prefetched && !ahead && osSeekTo(file->descriptor.fd, 0) != 0) return readBroke();

    uint64_t pos = phase.from;
    bool grew = false;
    for (;;) {
        uint64_t end = digests ? chunkEnd(pos, fileSize) : fileSize;
        while (pos < end) {
            uint64_t left = end - pos;
            // The piece read ahead was asked for as the plain transfer's first piece.
            uint32_t piece = ahead ? uint32_t(TRANSFER_BLOCK_SIZE) : dataSize;
            uint32_t want = left < piece ? uint32_t(left) : piece;
            uint32_t got = 0;
            bool readOk = true;
            if (ahead) {
                readOk = file->firstReadOk;
                got = file->firstGot;
                ahead = false;
                if (readOk && dataBlock != transfer->dataBlock)
                    memcpy(dataBlock, transfer->dataBlock, got);
            } else {
                readOk =
                    osRead(file->descriptor.fd, dataBlock, askFor(want, fileSize - pos), &got) == 0;
            }
            got = keepDeclared(got, want, &grew);
            // A file that shrank since its size was taken would otherwise be read for ever.
            if (!readOk || got == 0) return readBroke();
            if (digests) addToDigest(&digest, dataBlock, got);
            pos += got;
            uint32_t length = got;
            // The chunk's digest rides behind its last data.
            if (digests && pos == end) {
                Digest chunk = endDigest(&digest);
                memcpy(dataBlock + got, chunk.bytes, DIGEST_SIZE);
                length += DIGEST_SIZE;
            }
            if (!sendPiece(dataBlock, uint16_t(length), pos)) return DataEnd::BROKEN;
        }
        if (fileSize == 0) {
            // A file of no bytes: one empty data message, or its one chunk's digest alone. The
            // byte asked for tells whether it grew.
            uint32_t got = 0;
            bool readOk = true;
            if (ahead) {
                readOk = file->firstReadOk;
                got = file->firstGot;
            } else {
                readOk = osRead(file->descriptor.fd, dataBlock, 1, &got) == 0;
            }
            // With digests the digest of nothing goes whatever the look for more found.
            if (!readOk && !digests) return readBroke();
            if (!readOk) got = 0;
            keepDeclared(got, 0, &grew);
            Digest chunk = {};
            if (digests) chunk = endDigest(&digest);
            bool gone = digests ? sendPiece(chunk.bytes, DIGEST_SIZE, 0) : sendPiece(dataBlock, 0, 0);
            if (!gone) return DataEnd::BROKEN;
        }
        if (pos >= fileSize) break;
    }
    if (!sendLast()) return DataEnd::BROKEN;
    if (digests) releaseDigest(&digest);
    out.fileEnds(out.context);
    if (grew) sayFileGrew(out, fileSize);
    return DataEnd::SENT;
}

uint16_t readSmallFile(OutgoingFile* file, uint8_t* block) {
    uint64_t size = file->fileSize;
    uint32_t have = 0;
    // One byte more than its size tells whether it grew.
    for (;;) {
        uint32_t want = askFor(uint32_t(size), size - have);
        uint32_t got = 0;
        if (osRead(file->descriptor.fd, block + have, want, &got) != 0) {
            file->readBroke = true;
            break;
        }
        have += keepDeclared(got, size - have, &file->grew);
        if (got == 0 || have == size) break;
    }
    if (have < size) file->readBroke = true;
    closeFile(file);
    Digest digest = digestOf(block, size_t(have));
    memcpy(block + have, digest.bytes, DIGEST_SIZE);
    return uint16_t(have + DIGEST_SIZE);
}

uint8_t sendMarker(Sending* sending, const OutgoingFile& file, uint64_t from) {
    Transfer* transfer = sending->transfer;
    uint16_t length = 0;
    writeDataMarker(transfer->block, DataMarker{file.number, from}, &length);
    return transferSend(transfer, transfer->block, length, true);
}

bool sendMarkerAndClaim(Sending* sending, OutgoingFile* file) {
    uint8_t rc = sendMarker(sending, *file, 0);
    if (rc == 0) rc = sendClaim(sending, file);
    if (rc == 0) return true;
    showVerdict(*sending, file, 0, false);
    closeFile(file);
    sendFailed(*sending, rc);
    return false;
}
