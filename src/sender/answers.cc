// The receiver's answers on the sender.
#include "sender/answers.h"

#include "protocol/dataPhase.h"
#include "protocol/flow.h"
#include "sender/ledger.h"
#include "sender/prepare.h"
#include "sender/sendFailures.h"

namespace {

// What the receiver holds of the file, as its acknowledgement says; only what was agreed counts.
void learnHeld(const Transfer* transfer, const uint8_t* reply, uint16_t length,
               OutgoingFile* file) {
    file->holds = ReceiverHolds::NOTHING;
    file->claimDue = false;
    ExtensionRecord ack;
    uint32_t features = transfer->flow.features;
    if (!(features & FEATURE_DIGEST) || readMessageExtension(reply, length, &ack) != EXT_OK ||
        ack.kind != EXT_ACKNOWLEDGEMENT)
        return;
    if ((features & FEATURE_UNCHANGED) && ack.hasCandidate) {
        file->holds = ReceiverHolds::CANDIDATE;
        file->claimDue = true;
    } else if ((features & FEATURE_RESUME) && ack.hasResume) {
        // The receiver waits for a claim all the same; an offset this sender cannot take gets
        // none.
        file->claimDue = true;
        if (resumeOffsetValid(ack.resumeOffset, file->fileSize)) {
            file->holds = ReceiverHolds::PARTIAL;
            file->held = ack.resumeOffset;
        }
    }
}

}  // namespace

AnswerStatus receiveAnswer(Sending* sending, bool allDue, uint16_t* length, uint8_t* rc) {
    Transfer* transfer = sending->transfer;
    for (;;) {
        *rc = transferReceive(transfer, transfer->block, TRANSFER_BLOCK_SIZE, length);
        if (*rc != 0) return AnswerStatus::LOST;
        DoneOutcomes outcomes = {};
        if (readDoneMessage(transfer->block, *length, &outcomes) != DONE_OK)
            return allDue && !sending->awaiting.empty() ? AnswerStatus::OUT_OF_STEP
                                                        : AnswerStatus::READ;
        if (outcomes.count > sending->awaiting.size()) return AnswerStatus::OUT_OF_STEP;
        for (uint8_t i = 0; i < outcomes.count; ++i) takeOutcome(sending, outcomes.outcomes[i]);
    }
}

void answerFailed(const Sending& sending, AnswerStatus status, uint8_t rc) {
    if (status == AnswerStatus::LOST)
        replyLost(sending, rc);
    else
        outOfStep(sending);
}

void learnReceiver(Sending* sending, const uint8_t* reply, uint16_t length) {
    if (sending->receiver == ReceiverKind::PLAIN) return;
    Transfer* transfer = sending->transfer;
    if (sending->receiver == ReceiverKind::EXTENDED && transfer->flow.features != 0) return;
    ExtensionRecord ack;
    bool acknowledged =
        readMessageExtension(reply, length, &ack) == EXT_OK && ack.kind == EXT_ACKNOWLEDGEMENT;
    if (sending->receiver == ReceiverKind::UNKNOWN) {
        sending->receiver = acknowledged ? ReceiverKind::EXTENDED : ReceiverKind::PLAIN;
        // An extended receiver reads the real names: the aliases need no remembering.
        if (acknowledged) sending->plainNames = PlainNames{};
    }
    if (acknowledged)
        transfer->flow = flowWithin(ack.features & SENDER_FEATURES, ack.window, ack.dataSize);
}

AnswerStatus readReply(Sending* sending, OutgoingFile* file, uint8_t* rc) {
    if (file->answered) return AnswerStatus::READ;
    Transfer* transfer = sending->transfer;
    uint16_t length = 0;
    AnswerStatus status = receiveAnswer(sending, false, &length, rc);
    if (status != AnswerStatus::READ) return status;
    learnReceiver(sending, transfer->block, length);
    file->answered = true;
    file->verdict = replyCode(transfer->block);
    learnHeld(transfer, transfer->block, length, file);
    return AnswerStatus::READ;
}

AnswerStatus awaitMatch(Sending* sending, uint8_t* word, uint8_t* rc) {
    for (size_t i = 1; i < sending->open.size(); ++i) {
        AnswerStatus status = readReply(sending, &sending->open[i], rc);
        if (status != AnswerStatus::READ) return status;
    }
    uint16_t length = 0;
    AnswerStatus status = receiveAnswer(sending, false, &length, rc);
    if (status != AnswerStatus::READ) return status;
    if (readMatchMessage(sending->transfer->block, length, word) != MATCH_OK)
        return AnswerStatus::OUT_OF_STEP;
    return AnswerStatus::READ;
}
