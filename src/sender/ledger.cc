// The sender's lines and totals.
#include "sender/ledger.h"

#include <cstdio>
#include <cstring>

#include "protocol/extension.h"
#include "protocol/statusText.h"
#include "report/shownName.h"
#include "wire/text.h"

namespace {

// "\nSend " and the ten blanks leave this much of one message for the path.
constexpr size_t SEND_LINE_PATH_MAX = MESSAGE_BUFFER_SIZE - 1 - 6 - 10;

// The result is cut to cap by snprintf. The line ends in blanks and no newline, so that whatever
// is said next stands on the same line; the newline comes first instead.
void sendLine(const char* path, char* line, size_t cap) {
    size_t n = strlen(path);
    char shown[MESSAGE_BUFFER_SIZE];
    // The three dots are paid for out of the path's own room. A path one byte over the limit
    // starts at its byte 4: four bytes give way to three dots, and the rest fills the room
    // exactly.
    if (n <= SEND_LINE_PATH_MAX)
        snprintf(line, cap, "\nSend %s          ", shownName(path, shown, sizeof shown));
    else
        snprintf(line, cap, "\nSend ...%s          ",
                 shownName(path + n - (SEND_LINE_PATH_MAX - 3), shown, sizeof shown));
}

// "** ERROR ** ", the text and the path's end in one message: the end of a long path says most.
void reportNotKept(const SessionOutput& out, const char* text, const std::string& path) {
    constexpr size_t ROOM = MESSAGE_BUFFER_SIZE - 1 - 13 - 50;
    char shown[MESSAGE_BUFFER_SIZE];
    // A path of exactly ROOM bytes is still shown whole. Past that the pointer moves into the
    // string, and its no longer being the start is what brings in the dots below.
    const char* tail = path.size() <= ROOM ? path.c_str() : path.c_str() + path.size() - ROOM;
    say(out, KIND_ERROR, "%s%s%s", text, tail == path.c_str() ? "" : "...",
        shownName(tail, shown, sizeof shown));
}

}  // namespace

void announce(const SessionOutput& out, const char* path) {
    char line[MESSAGE_BUFFER_SIZE];
    sendLine(path, line, sizeof line);
    say(out, KIND_PLAIN, "%s", line);
}

// The flag is what keeps a later verdict from writing the line a second time.
void announceOnce(const SessionOutput& out, OutgoingFile* file) {
    if (!file->announced) announce(out, file->path.c_str());
    file->announced = true;
}

void showAfterFileLine(const SessionOutput& out, OutgoingFile* file, const char* text,
                       bool whenDataHasMoved) {
    // From here on the flag means that this output really holds verdicts back; one that does not
    // gets the text at once.
    whenDataHasMoved = whenDataHasMoved && out.verdictsWait(out.context);
    if (!file->announced) {
        file->announced = true;
        char line[MESSAGE_BUFFER_SIZE];
        // A verdict that must wait cannot share a message with the line, so the line goes alone.
        // It also does when the two do not fit in one; the text then follows below.
        sendLine(file->path.c_str(), line, sizeof line);
        // The line and its verdict as one message, written once.
        if (!whenDataHasMoved && appendText(line, sizeof line, text)) {
            out.message(out.context, KIND_PLAIN, line);
            return;
        }
        out.message(out.context, KIND_PLAIN, line);
    }
    if (whenDataHasMoved)
        out.verdict(out.context, text);
    else
        say(out, KIND_PLAIN, "%s", text);
}

void showVerdict(const Sending& sending, OutgoingFile* file, uint64_t resumedAfter,
                 bool whenDataHasMoved) {
    // The verdict must be in file->verdict by now. The parts are added one behind the other, each
    // within what the buffer has left, so a long name is cut and never overruns.
    char text[MESSAGE_BUFFER_SIZE];
    snprintf(text, sizeof text, " (%s)", replyText(file->verdict));
    size_t n = strlen(text);
    // Written over the terminating null: after " (File copied)" n is 14, and 4096 gives " (File
    // copied), resumed after 4096 bytes".
    if (resumedAfter > 0)
        snprintf(text + n, sizeof text - n, ", resumed after %llu bytes",
                 static_cast<unsigned long long>(resumedAfter));
    // The user learns under which name a plain receiver has it.
    if (sending.receiver == ReceiverKind::PLAIN && file->aliased) {
        char shown[sizeof file->plainShown];
        n = strlen(text);
        snprintf(text + n, sizeof text - n, " as %s",
                 shownName(file->plainShown, shown, sizeof shown));
    }
    showAfterFileLine(*sending.out, file, text, whenDataHasMoved);
}

void showEntryVerdict(Sending* sending, OutgoingFile* entry) {
    char shown[MESSAGE_BUFFER_SIZE];
    snprintf(shown, sizeof shown, " (%s)",
             entryReplyText(entry->entry == ENTRY_TYPE_LINK, entry->verdict));
    showAfterFileLine(*sending->out, entry, shown);
    // An entry has no data phase and never comes to dataSent or takeOutcome, so this is the one
    // place that counts it.
    if (entry->verdict == ST_FILE_COPIED || entry->verdict == ST_FILE_REPLACED)
        sending->transfer->totals.entriesMade += 1;
}

// The path is put into a file record of its own only because showAfterFileLine takes one; the
// record never joins the open files.
void showNotSent(Sending* sending, const char* path, const char* why, bool missed) {
    OutgoingFile shown;
    shown.path = path;
    // Room for a reason of 114 characters: 127 less the 13 around it. A longer one would lose its
    // end and the closing parenthesis.
    char text[128];
    snprintf(text, sizeof text, " (Not sent: %s)", why);
    showAfterFileLine(*sending->out, &shown, text);
    sending->transfer->totals.entriesSkipped += 1;
    // Only ever set here, so one missed entry marks the whole run.
    if (missed) sending->missed = true;
}

// The caller finishes the open files first; otherwise this line would come before theirs.
void sayUnprepared(const SessionOutput& out, const char* path, Unprepared why) {
    announce(out, path);
    switch (why) {
        case Unprepared::OPEN_FAILED:
            say(out, KIND_ERROR, "%s", statusText(ST_SENDER_OPEN_FAILED));
            return;
        case Unprepared::NO_ATTRIBUTES:
            say(out, KIND_PROGRESS, "File Attributes Could Not Be Obtained");
            return;
        case Unprepared::DIRECTORY_TOO_LONG:
            sayUnsendable(out, "Directory longer than 4095 characters");
            return;
    }
}

// Give the reason without a full stop, since the ending is added here.
void sayUnsendable(const SessionOutput& out, const char* why) {
    say(out, KIND_ERROR, "%s; not sent.", why);
}

void sayFileGrew(const SessionOutput& out, uint64_t fileSize) {
    say(out, KIND_WARNING, "The file grew while it was sent; only its first %llu bytes went.",
        static_cast<unsigned long long>(fileSize));
}

void dataSent(Sending* sending, OutgoingFile&& file) {
    closeFile(&file);
    // With digests the data having gone proves nothing yet. The record keeps path and size for
    // takeOutcome, which does the counting; returning here keeps the file from being counted
    // twice.
    if (sending->transfer->flow.features & FEATURE_DIGEST) {
        sending->awaiting.push_back(std::move(file));
        return;
    }
    sending->transfer->totals.bytesCopied += long(file.fileSize);
    sending->transfer->totals.filesCopied += 1;
}

// Nothing is counted here. It joins the same queue as the files whose data went, so its place
// among them must follow the order of the files.
void heldAlready(Sending* sending, OutgoingFile&& file) {
    closeFile(&file);
    sending->awaiting.push_back(std::move(file));
}

// An outcome carries no name: it belongs to the front of the queue. With A and B waiting, the
// first is A's and the second B's. The queue must not be empty.
void takeOutcome(Sending* sending, uint8_t outcome) {
    const OutgoingFile& file = sending->awaiting.front();
    const SessionOutput& out = *sending->out;
    TransferTotals& totals = sending->transfer->totals;
    switch (outcome) {
        case OUTCOME_KEPT:
            totals.filesCopied += 1;
            totals.bytesCopied += long(file.fileSize);
            break;
        case OUTCOME_UNCHANGED:
            totals.filesUnchanged += 1;
            totals.bytesUnchanged += long(file.fileSize);
            break;
        case OUTCOME_DAMAGED:
            reportNotKept(out, "File damaged on the way to RECEIVER, not kept: ", file.path);
            break;
        case OUTCOME_NOT_WRITTEN:
            reportNotKept(out, "Could not write to the file on RECEIVER, not kept: ", file.path);
            break;
        case OUTCOME_NOT_NAMED:
            reportNotKept(out, "Unable to name the file on RECEIVER, not kept: ", file.path);
            break;
        // A code not known here counts as a failure, so a file is never taken for kept on an
        // unclear word.
        default:
            reportNotKept(out, "File not kept on RECEIVER: ", file.path);
            break;
    }
    // Last, because file refers to the element removed here.
    sending->awaiting.pop_front();
}
