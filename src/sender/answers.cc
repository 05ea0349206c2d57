// The receiver's answers on the sender.
#include "sender/answers.h"

#include "protocol/creditMessages.h"
#include "protocol/dataPhase.h"
#include "protocol/flow.h"
#include "sender/ledger.h"
#include "sender/prepare.h"
#include "sender/sendFailures.h"

namespace {

// What the receiver holds of the file, as its acknowledgement says; only what was agreed counts.
void learnHeld(const Transfer* transfer, const ReceiverMessage& reply, OutgoingFile* file) {
    // Cleared first, so that a reply without an acknowledgement, or without agreed digests, leaves
    // the file to be sent whole with no claim.
    file->holds = ReceiverHolds::NOTHING;
    file->claimDue = false;
    const ExtensionRecord& ack = reply.record;
    uint32_t features = transfer->flow.features;
    if (!(features & FEATURE_DIGEST) || !reply.hasRecord || ack.kind != EXT_ACKNOWLEDGEMENT)
        return;
    // Counts only for a file whose data went ahead of this reply. It is set before the return
    // below, which small files on credit take.
    file->seenSame = file->dataGone && ack.credit.seenSame;
    // On credit a file that fits one data message gets no claim, whatever the receiver holds of
    // it: with a dataSize of 4096, a file of 4096 bytes stops here and one of 4097 goes on.
    if (file->onCredit && file->fileSize <= transfer->flow.dataSize) return;
    if ((features & FEATURE_UNCHANGED) && ack.hasCandidate) {
        file->holds = ReceiverHolds::CANDIDATE;
        file->claimDue = true;
    } else if ((features & FEATURE_RESUME) && ack.hasResume) {
        // The receiver waits for a claim all the same; an offset this sender cannot take gets
        // none.
        file->claimDue = true;
        // When the offset is turned down, holds stays NOTHING while claimDue is true, and the data
        // phase then sends a claim of kind CLAIM_NONE.
        if (resumeOffsetValid(ack.resumeOffset, file->fileSize)) {
            file->holds = ReceiverHolds::PARTIAL;
            file->held = ack.resumeOffset;
        }
    }
}

enum class Aside : uint8_t { TAKEN, NOT, OUT_OF_STEP };

// A done message (its outcomes into the ledger) or, on credit, a grant, taken; NOT for any
// other message.
Aside takeAside(Sending* sending) {
    Transfer* transfer = sending->transfer;
    DoneOutcomes outcomes = {};
    if (readDoneMessage(sending->heard, &outcomes) == DONE_OK) {
        // Checked before the first outcome is taken: a message with three outcomes while two files
        // await theirs changes neither the ledger nor the credit.
        if (outcomes.count > sending->awaiting.size()) return Aside::OUT_OF_STEP;
        for (uint8_t i = 0; i < outcomes.count; ++i) {
            // Every outcome after the agreeing reply, as the receiver counts them.
            if (onCredit(transfer->flow)) settledAtSender(&sending->credit);
            takeOutcome(sending, outcomes.outcomes[i]);
        }
        return Aside::TAKEN;
    }
    // A grant is looked for only on credit; without it such a message falls through to NOT and is
    // left to the caller.
    CreditGrant grant = {};
    if (onCredit(transfer->flow) &&
        readCreditMessage(sending->heard, &grant) == CREDIT_MESSAGE_OK)
        return takeGrant(&sending->credit, grant) == CREDIT_OK ? Aside::TAKEN
                                                               : Aside::OUT_OF_STEP;
    return Aside::NOT;
}

}  // namespace

AnswerStatus receiveAnswer(Sending* sending, bool allDue, uint16_t* length, uint8_t* rc) {
    Transfer* transfer = sending->transfer;
    // Each message taken aside leads to another receive into the same block, so the loop ends only
    // on a lost receive, a message out of step or the answer itself, which stays parsed in
    // sending->heard.
    for (;;) {
        *rc = transferReceive(transfer, transfer->block, TRANSFER_BLOCK_SIZE, length);
        if (*rc != 0) return AnswerStatus::LOST;
        readReceiverMessage(transfer->block, *length, &sending->heard);
        switch (takeAside(sending)) {
            case Aside::TAKEN:
                continue;
            case Aside::OUT_OF_STEP:
                return AnswerStatus::OUT_OF_STEP;
            case Aside::NOT:
                // With allDue, a file still awaiting its outcome means that the end reply came too
                // early.
                return allDue && !sending->awaiting.empty() ? AnswerStatus::OUT_OF_STEP
                                                            : AnswerStatus::READ;
        }
    }
}

AnswerStatus readAside(Sending* sending, uint8_t* rc) {
    Transfer* transfer = sending->transfer;
    uint16_t length = 0;
    *rc = transferReceive(transfer, transfer->block, TRANSFER_BLOCK_SIZE, &length);
    if (*rc != 0) return AnswerStatus::LOST;
    readReceiverMessage(transfer->block, length, &sending->heard);
    // No reply is owed here, so a message that is neither done message nor grant (NOT) is out of
    // step as well.
    return takeAside(sending) == Aside::TAKEN ? AnswerStatus::READ
                                                      : AnswerStatus::OUT_OF_STEP;
}

void answerFailed(const Sending& sending, AnswerStatus status, uint8_t rc) {
    if (status == AnswerStatus::LOST)
        replyLost(sending, rc);
    else
        outOfStep(sending);
}

namespace {

// What the reply just heard says the receiver is.
void learnReceiverFrom(Sending* sending, const ReceiverMessage& reply) {
    if (sending->receiver == ReceiverKind::PLAIN) return;
    Transfer* transfer = sending->transfer;
    // An extended receiver is settled once some feature is agreed; while the flow has none, a
    // later acknowledgement may still set it.
    if (sending->receiver == ReceiverKind::EXTENDED && transfer->flow.features != 0) return;
    const ExtensionRecord& ack = reply.record;
    bool acknowledged = reply.hasRecord && ack.kind == EXT_ACKNOWLEDGEMENT;
    if (sending->receiver == ReceiverKind::UNKNOWN) {
        sending->receiver = acknowledged ? ReceiverKind::EXTENDED : ReceiverKind::PLAIN;
        // An extended receiver reads the real names: the aliases need no remembering.
        if (acknowledged) sending->plainNames = PlainNames{};
    }
    if (!acknowledged) return;
    transfer->flow = flowWithin(ack.features & SENDER_FEATURES, ack.window, ack.dataSize);
    // The agreeing reply carries the first grant; without it there is no credit to run on.
    if (onCredit(transfer->flow) && !ack.credit.hasGrant)
        transfer->flow.features &= ~uint32_t(FEATURE_CREDIT);
    // Comes after the check for a grant, which may have just taken the credit bit away; the
    // counting starts from the grant in this reply.
    if (onCredit(transfer->flow)) sending->credit = SenderCredit{ack.credit.grant, 0, 0, 0};
}

// The reply heard in the transfer's block, to file's header.
void takeReply(Sending* sending, OutgoingFile* file) {
    Transfer* transfer = sending->transfer;
    // Must come before learnHeld, which reads the agreed features: the other way round, the first
    // reply would be judged by the flow from before the agreement, and what the receiver holds
    // could be missed.
    learnReceiverFrom(sending, sending->heard);
    file->answered = true;
    // Read from the block itself, so it has to happen before the next receive overwrites it.
    file->verdict = replyCode(transfer->block);
    learnHeld(transfer, sending->heard, file);
}

}  // namespace

void learnReceiver(Sending* sending, const uint8_t* reply, uint16_t length) {
    readReceiverMessage(reply, length, &sending->heard);
    learnReceiverFrom(sending, sending->heard);
}

AnswerStatus readReply(Sending* sending, OutgoingFile* file, uint8_t* rc) {
    // takeReply sets answered, so asking again for the same file receives nothing and cannot
    // swallow the next file's reply.
    if (file->answered) return AnswerStatus::READ;
    uint16_t length = 0;
    AnswerStatus status = receiveAnswer(sending, false, &length, rc);
    if (status != AnswerStatus::READ) return status;
    takeReply(sending, file);
    return AnswerStatus::READ;
}

AnswerStatus readOnCredit(Sending* sending, uint8_t* rc) {
    uint16_t length = 0;
    AnswerStatus status = receiveAnswer(sending, false, &length, rc);
    if (status != AnswerStatus::READ) return status;
    uint8_t word = 0;
    uint32_t number = 0;
    if (readMatchMessage(sending->heard, &word, &number) == MATCH_OK) {
        OutgoingFile* front = sending->open.empty() ? nullptr : &sending->open.front();
        // A word counts only for the oldest open file, only while its claim awaits one, and only
        // with its number: a word for file 8 while file 7 is in front is out of step.
        if (!front || !front->awaitsWord || number != front->number)
            return AnswerStatus::OUT_OF_STEP;
        // Clearing this ends the loop in which the data phase waits for the word; replies that
        // arrive before it go to their own files below.
        front->awaitsWord = false;
        front->wordIn = true;
        front->word = word;
        return AnswerStatus::READ;
    }
    // A reply is matched by order alone: with files 5, 6 and 7 open and 5 answered, the next reply
    // is taken as the one for 6.
    for (OutgoingFile& file : sending->open) {
        if (file.answered) continue;
        takeReply(sending, &file);
        return AnswerStatus::READ;
    }
    return AnswerStatus::OUT_OF_STEP;
}

AnswerStatus awaitMatch(Sending* sending, uint8_t* word, uint8_t* rc) {
    // Starts at 1 because the front file's claim came out of its own reply, which is therefore
    // read already. Files behind it that have their reply return at once.
    for (size_t i = 1; i < sending->open.size(); ++i) {
        AnswerStatus status = readReply(sending, &sending->open[i], rc);
        if (status != AnswerStatus::READ) return status;
    }
    uint16_t length = 0;
    AnswerStatus status = receiveAnswer(sending, false, &length, rc);
    if (status != AnswerStatus::READ) return status;
    // No file number is asked for here: the word's place after the replies tells whose it is.
    if (readMatchMessage(sending->heard, word) != MATCH_OK)
        return AnswerStatus::OUT_OF_STEP;
    return AnswerStatus::READ;
}
