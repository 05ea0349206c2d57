// A transfer's messages through the NetBIOS commands of its session, sealed on a keyed one.
#include "io/transfer.h"

#include <cstring>

#include "io/keyedUse.h"
#include "keyed/keyedStatus.h"
#include "netbios/commands.h"
#include "platform/processorShare.h"
#include "platform/worker.h"

namespace {

// Carries a transfer's messages over its NetBIOS session or a substitute link, sealed once the
// handshake has switched sealing on. transferSend and transferReceive run the cipher on the
// calling thread; transferSendSealed and transferReceiveSealed move bytes as they travel, and a
// CipherJob does the cipher work between handOverCipher and awaitCipher. Both ways share one
// KeyedChannel, so the messages of a direction must be sealed or opened in the order they travel.
// awaitCipher also samples how busy the machine is, from which cipherLaneBehind answers.
constexpr uint64_t BUSY_TAKEN = SAMPLE_AWAITS;
constexpr uint8_t STARTING_SAMPLES = 3;

// Looked up afresh on each call, so a session changes from plain to sealed messages at the moment
// on is set.
Sealing* sealingOf(const Transfer* transfer) {
    return transfer->keyed && transfer->keyed->sealing.on ? &transfer->keyed->sealing : nullptr;
}

uint8_t sendAsIs(const Transfer* transfer, const uint8_t* bytes, uint16_t length, bool withNext) {
    if (transfer->link)
        return transfer->link->send(transfer->link->context, bytes, length, withNext);
    if (withNext) return nbSendNoWait(transfer->adapter, transfer->session, bytes, length);
    return nbSend(transfer->adapter, transfer->session, bytes, length);
}

uint8_t receiveAsIs(const Transfer* transfer, uint8_t* buffer, uint16_t capacity,
                    uint16_t* length) {
    if (transfer->link)
        return transfer->link->receive(transfer->link->context, buffer, capacity, length);
    return nbReceive(transfer->adapter, transfer->session, buffer, capacity, length);
}

// Nothing more goes either way: a peer that sees the session end learns no more than that.
uint8_t endKeyedSession(const Transfer* transfer, Sealing* sealing, uint8_t rc) {
    // on stays set, so later calls still take the sealed path: transferReceive finds the ended
    // flag and fails instead of falling back to plain messages.
    sealing->channel.outgoing.ended = true;
    sealing->channel.incoming.ended = true;
    // A link stands in for the session, so there is no NetBIOS session to hang up.
    if (!transfer->link) nbHangUp(transfer->adapter, transfer->session);
    return rc;
}

void cipherJob(void* context) {
    CipherJob& job = *static_cast<CipherJob*>(context);
    KeyedChannel& channel = job.transfer->keyed->sealing.channel;
    // Input and output are the same buffer. Sealing makes the message longer by the tag, so bytes
    // must have that much room behind length.
    if (job.seals)
        job.status = sealMessage(&channel.outgoing, job.bytes, job.length, job.bytes,
                                 size_t(job.length) + SEAL_TAG_SIZE, &job.done);
    else
        job.status =
            openMessage(&channel.incoming, job.bytes, job.length, job.bytes, job.length, &job.done);
}

}  // namespace

static_assert(TRANSFER_TAG_SIZE == SEAL_TAG_SIZE);

uint8_t transferSend(const Transfer* transfer, const uint8_t* bytes, uint16_t length,
                     bool withNext) {
    Sealing* sealing = sealingOf(transfer);
    if (!sealing) return sendAsIs(transfer, bytes, length, withNext);
    size_t sealed = 0;
    // The caller's bytes are const, so the message is sealed into the shared buffer. That buffer
    // holds 65535 bytes, tag included, which leaves 65519 for the plain message and lets the
    // sealed length fit 16 bits below.
    if (sealMessage(&sealing->channel.outgoing, bytes, length, sealing->sealed,
                    sizeof sealing->sealed, &sealed) != KEYED_OK)
        return endKeyedSession(transfer, sealing, TRANSFER_NOT_SEALED);
    return sendAsIs(transfer, sealing->sealed, uint16_t(sealed), withNext);
}

uint8_t transferReceive(const Transfer* transfer, uint8_t* buffer, uint16_t capacity,
                        uint16_t* length) {
    Sealing* sealing = sealingOf(transfer);
    if (!sealing) return receiveAsIs(transfer, buffer, capacity, length);
    *length = 0;
    // Tested before the RECEIVE, so that a direction which has ended does not wait for another
    // message.
    if (sealing->channel.incoming.ended)
        return endKeyedSession(transfer, sealing, TRANSFER_NOT_AUTHENTIC);
    uint16_t got = 0;
    uint8_t rc = receiveAsIs(transfer, sealing->sealed, uint16_t(sizeof sealing->sealed), &got);
    // A sealed message of more than the room is none of ours: it would not open whole.
    if (rc == NRC_INCOMPLETE) return endKeyedSession(transfer, sealing, TRANSFER_NOT_AUTHENTIC);
    // Other NetBIOS codes go back as they are, with a length of 0, and leave the channel as it
    // was.
    if (rc != 0) return rc;
    // Opened straight into the caller's buffer when it has room, as the message was sent.
    size_t plain = got > SEAL_TAG_SIZE ? got - SEAL_TAG_SIZE : 0;
    // For example, 150 sealed bytes hold 134 plain ones. With a capacity of 100 they do not fit,
    // so the message is opened in place in the sealed buffer, and the caller gets the first 100
    // bytes and NRC_INCOMPLETE.
    bool fits = plain <= capacity;
    uint8_t* out = fits ? buffer : sealing->sealed;
    size_t opened = 0;
    if (openMessage(&sealing->channel.incoming, sealing->sealed, got, out,
                    fits ? capacity : sizeof sealing->sealed, &opened) != KEYED_OK)
        return endKeyedSession(transfer, sealing, TRANSFER_NOT_AUTHENTIC);
    *length = uint16_t(opened);
    if (fits) return 0;
    // As a RECEIVE into a buffer too small: it is filled, and the caller learns that the
    // message was longer. The rest is not kept: no message of the protocol comes in parts.
    memcpy(buffer, sealing->sealed, capacity);
    *length = capacity;
    return NRC_INCOMPLETE;
}

bool transferSealed(const Transfer* transfer) { return sealingOf(transfer) != nullptr; }

uint16_t openedLength(uint16_t sealedLength) {
    // The comparison keeps the subtraction from going below zero: 100 gives 84, while 16 or less
    // gives 0.
    return sealedLength > SEAL_TAG_SIZE ? uint16_t(sealedLength - SEAL_TAG_SIZE) : 0;
}

uint8_t transferReceiveSealed(const Transfer* transfer, uint8_t* buffer, uint16_t capacity,
                              uint16_t* sealedLength) {
    *sealedLength = 0;
    // The sum has to fit 16 bits, so capacity may be at most 65519.
    return receiveAsIs(transfer, buffer, uint16_t(capacity + SEAL_TAG_SIZE), sealedLength);
}

uint8_t transferEndSealed(const Transfer* transfer, uint8_t rc) {
    Sealing* sealing = sealingOf(transfer);
    return sealing ? endKeyedSession(transfer, sealing, rc) : rc;
}

uint8_t transferSendSealed(const Transfer* transfer, const uint8_t* sealed, uint16_t length,
                           bool withNext) {
    return sendAsIs(transfer, sealed, length, withNext);
}

void handOverCipher(CipherJob* job, uint8_t* bytes, uint16_t length) {
    job->bytes = bytes;
    job->length = length;
    // The job counts as failed until cipherJob has stored its own result.
    job->status = KEYED_CRYPTO_FAILED;
    job->done = 0;
    job->onLane = !job->onThread;
    // The job must be filled in completely before this call, because the lane may start on it at
    // once.
    if (job->onLane)
        job->number = osRunOnWorker(cipherJob, job, job->lane);
    else
        cipherJob(job);
    job->busy = true;
}

void endLaneSample(LaneWatch* watch, uint64_t taken) {
    // Busy means at least 32 processors taken over the 32 awaits of a sample, one an await on
    // average.
    bool busy = taken >= BUSY_TAKEN;
    // The first three samples are counted but not judged. From a zeroed watch, busy samples four
    // and five are needed before behind is set, so that takes at least 160 awaits.
    if (watch->samples < STARTING_SAMPLES) {
        ++watch->samples;
    } else {
        // Must come before wasBusy is overwritten, as it compares this sample with the one before.
        // A single quiet sample clears behind again.
        watch->behind = busy && watch->wasBusy;
        watch->wasBusy = busy;
    }
    watch->awaits = 0;
}

bool cipherLaneBehind(const CipherJob& job) {
    return job.watch.behind;
}

uint8_t awaitCipher(CipherJob* job, uint16_t* length) {
    *length = 0;
    if (!job->busy) return 0;
    if (job->onLane) {
        LaneWatch& watch = job->watch;
        // Read before the wait, so that the sample also covers what is taken during its first
        // await. Jobs done on the thread do not count towards a sample.
        if (watch.awaits == 0) watch.takenBefore = osProcessorsTaken();
        osAwaitWorkerJob(job->number, job->lane);
        if (++watch.awaits == SAMPLE_AWAITS)
            endLaneSample(&watch, osProcessorsTaken() - watch.takenBefore);
    }
    // Cleared on failure too: a second await of the same job returns 0 with a length of 0, so the
    // error must be acted on the first time.
    job->busy = false;
    if (job->status != KEYED_OK) return job->seals ? TRANSFER_NOT_SEALED : TRANSFER_NOT_AUTHENTIC;
    *length = uint16_t(job->done);
    return 0;
}
