// Sending one file: header, verdict, data, totals.
#include "sender/sendFile.h"

#include <cstdio>
#include <cstring>

#include "cmdline/text.h"
#include "driver/console.h"
#include "driver/progress.h"
#include "protocol/statusText.h"
#include "netbios/commands.h"
#include "platform/dosTime.h"
#include "platform/fileInfo.h"
#include "platform/osError.h"
#include "protocol/dataPhase.h"
#include "protocol/extension.h"
#include "sender/betweenFiles.h"
#include "sender/entries.h"
#include "sender/probe.h"
#include "sender/sendFailures.h"
#include "sender/verifiedSend.h"

namespace {

// What preparing a file found; shown only after the file before it is done.
enum Preparation {
    PREP_READY,
    PREP_OPEN_FAILED,
    PREP_NO_ATTRIBUTES,
    PREP_DIRECTORY_TOO_LONG,
};

// A prepared file: its header is in the header block.
struct Prepared {
    int preparation;
    int fd;
    uint64_t fileSize;
    bool plainFits;  // whether a plain receiver can take it whole
    bool tooBigForPlain;
    bool aliased;
    char plainShown[SUBDIRECTORY_MAX + FILE_NAME_MAX + 2];
    size_t recordEnd;  // where the header's record ends: all of it that a compact one carries
};

// "\nSend " and the ten blanks leave this much of one message for the path.
constexpr size_t SEND_LINE_PATH_MAX = MESSAGE_BUFFER_SIZE - 1 - 6 - 10;

// The file's line as the console shows it: "\nSend ", the path (the end of a long one, which
// says most: which file it is) and ten blanks.
void sendLine(const char* path, char* line, size_t cap) {
    size_t n = strlen(path);
    char shown[MESSAGE_BUFFER_SIZE];
    if (n <= SEND_LINE_PATH_MAX)
        snprintf(line, cap, "\nSend %s          ", shownName(path, shown, sizeof shown));
    else
        snprintf(line, cap, "\nSend ...%s          ",
                 shownName(path + n - (SEND_LINE_PATH_MAX - 3), shown, sizeof shown));
}

void announce(const char* path) {
    char line[MESSAGE_BUFFER_SIZE];
    sendLine(path, line, sizeof line);
    printMessage(KIND_PLAIN, "%s", line);
}

// The verdict after the file's line, with the line itself when it is not shown yet: in one
// message where both fit in one; an acceptance once the data has moved (whenDataHasMoved).
void showVerdict(uint32_t verdict, PendingFile* file, ReceiverKind receiver,
                 bool whenDataHasMoved = false) {
    char text[MESSAGE_BUFFER_SIZE];
    snprintf(text, sizeof text, " (%s)", replyText(verdict));
    // The user learns under which name a plain receiver has it.
    if (receiver == RECEIVER_PLAIN && file->aliased) {
        char shown[sizeof file->plainShown];
        size_t n = strlen(text);
        snprintf(text + n, sizeof text - n, " as %s",
                 shownName(file->plainShown, shown, sizeof shown));
    }
    showAfterFileLine(file, text, whenDataHasMoved);
}

// The extension record of a file header: the file as Linux holds it.
ExtensionRecord recordOf(const char* fileName, const char* directory, const FileStatus& status) {
    ExtensionRecord r = {};
    r.kind = EXT_FILE_HEADER;
    r.nameLength = uint16_t(strlen(fileName));
    memcpy(r.name, fileName, r.nameLength);
    r.directoryLength = uint16_t(strlen(directory));
    memcpy(r.directory, directory, r.directoryLength);
    r.size = status.fileSize;
    r.modifiedSeconds = status.modifiedSeconds;
    r.modifiedNanoseconds = status.modifiedNanoseconds;
    r.mode = status.mode;
    return r;
}

// Opens the file (or looks at the entry) and writes its header into the header block, saying
// nothing.
Prepared prepareFile(Sending* sending, const char* path, uint8_t entry) {
    Prepared p = {};
    p.fd = -1;
    const char* slash = strrchr(path, '/');
    const char* fileName = slash ? slash + 1 : path;
    FileStatus status = {};
    EntryText linkText = {};
    int opened = entry == ENTRY_TYPE_FILE ? osOpenReadWithStatus(path, fileName, &p.fd, &status)
                                          : entryStatus(path, fileName, entry, &status, &linkText);
    if (opened != OS_OK) {
        p.preparation = opened == OS_STATUS_UNKNOWN ? PREP_NO_ATTRIBUTES : PREP_OPEN_FAILED;
        return p;
    }
    char directory[EXT_DIRECTORY_MAX + 1];
    if (!relativeDirectory(path, sending->basePathLength, directory, sizeof directory) ||
        strlen(fileName) > EXT_NAME_MAX) {
        p.preparation = PREP_DIRECTORY_TOO_LONG;
        return p;
    }
    // Aliases are remembered only while a plain receiver may be reading them.
    PlainNames* names = sending->receiver == RECEIVER_EXTENDED ? nullptr : &sending->plainNames;
    char plainDirectory[SUBDIRECTORY_MAX + 1];
    char plainName[FILE_NAME_MAX + 1];
    bool tooDeep =
        plainNamesOf(names, directory, fileName, plainDirectory, plainName, &p.aliased) != PLAIN_OK;
    p.fileSize = status.fileSize;
    p.tooBigForPlain = status.fileSize > FILE_SIZE_MAX;
    p.plainFits = !tooDeep && !p.tooBigForPlain;
    snprintf(p.plainShown, sizeof p.plainShown, "%s%s%s", plainDirectory,
             plainDirectory[0] ? "/" : "", plainName);
    toWireSeparators(p.plainShown);
    // A file no plain receiver gets carries nothing in the plain size it cannot hold.
    uint32_t plainSize = p.tooBigForPlain ? 0 : uint32_t(status.fileSize);
    HeaderFields fields = {plainName,        plainDirectory,   plainSize,
                           status.writeDate, status.writeTime, status.attributes};
    uint8_t* block = sending->transfer->headerBlock;
    writeFileHeader(block, fields);
    ExtensionRecord record = recordOf(fileName, directory, status);
    addEntryFields(entry, linkText, &record);
    record.features = SENDER_FEATURES;
    record.window = FLOW_WINDOW;
    record.dataSize = FLOW_DATA_SIZE;
    writeMessageExtension(block, record, &p.recordEnd);
    p.preparation = PREP_READY;
    return p;
}

int refuseUnsendable(int fd, const char* why) {
    printMessage(KIND_ERROR, "%s; not sent.", why);
    osClose(fd);
    return ST_INVALID_PARAMETER;
}

int reportUnprepared(const Prepared& p) {
    switch (p.preparation) {
        case PREP_OPEN_FAILED:
            printMessage(KIND_ERROR, "%s", statusText(ST_SENDER_OPEN_FAILED));
            return ST_SENDER_OPEN_FAILED;
        case PREP_NO_ATTRIBUTES:
            printMessage(KIND_PROGRESS, "File Attributes Could Not Be Obtained");
            osClose(p.fd);
            return ST_ATTRIBUTES_UNKNOWN;
        default:
            return refuseUnsendable(p.fd, "Directory longer than 4095 characters");
    }
}

bool inLockStep(const Transfer* transfer) {
    return transfer->flow.window <= 1;
}

// How much of a control message goes out: all 20000 bytes, or with the agreed flow the part
// up to the end of its record.
uint16_t controlLength(const Transfer* transfer, size_t recordEnd) {
    return (transfer->flow.features & FEATURE_FLOW) ? uint16_t(recordEnd) : TRANSFER_BLOCK_SIZE;
}

// The flow an extended receiver agreed to, within what this sender offered.
Flow agreedFlow(const ExtensionRecord& ack) {
    return flowWithin(ack.features & SENDER_FEATURES, ack.window, ack.dataSize);
}

// A reply says what the receiver is, once: the first one that comes. The flow an
// acknowledgement agrees to holds from that reply on.
void learnReceiver(Sending* sending, const uint8_t* reply, uint16_t length) {
    if (sending->receiver == RECEIVER_PLAIN) return;
    Transfer* transfer = sending->transfer;
    if (sending->receiver == RECEIVER_EXTENDED && transfer->flow.features != 0) return;
    ExtensionRecord ack;
    bool acknowledged =
        readMessageExtension(reply, length, &ack) == EXT_OK && ack.kind == EXT_ACKNOWLEDGEMENT;
    if (sending->receiver == RECEIVER_UNKNOWN) {
        sending->receiver = acknowledged ? RECEIVER_EXTENDED : RECEIVER_PLAIN;
        // An extended receiver reads the real names: the aliases need no remembering.
        if (acknowledged) sending->plainNames = PlainNames{};
    }
    if (acknowledged) transfer->flow = agreedFlow(ack);
}

int exchangeControlMessage(Transfer* transfer, uint16_t sent, uint16_t* length) {
    uint8_t rc = transferSend(transfer, transfer->block, sent);
    if (rc != 0) {
        printFailure(ST_SEND_FAILED, rc);
        return ST_SEND_FAILED;
    }
    rc = transferReceive(transfer, transfer->block, TRANSFER_BLOCK_SIZE, length);
    return rc == 0 ? 0 : replyLost(transfer, rc);
}

// Asks what the receiver is before a file that only an extended one can take: a header that
// every receiver refuses without creating anything (a file named ".." in the starting
// directory), whose reply an extended receiver acknowledges. 0, or the failure (reported).
int probeReceiver(Sending* sending) {
    Transfer* transfer = sending->transfer;
    uint8_t* block = transfer->block;
    ExtensionRecord probe;
    startProbe(block, &probe);
    writeMessageExtension(block, probe);
    uint16_t length = 0;
    if (int failed = exchangeControlMessage(transfer, TRANSFER_BLOCK_SIZE, &length)) return failed;
    learnReceiver(sending, block, length);
    uint32_t verdict = replyCode(block);
    if (verdict != ST_FILE_COPIED && verdict != ST_FILE_REPLACED) return 0;
    // A peer that takes the probe for a file expects its data: a plain one, the one message of
    // an empty file; an extended one has refused it always, and is out of step.
    if (sending->receiver == RECEIVER_EXTENDED) return outOfStep(transfer);
    uint8_t rc = transferSend(transfer, block, 0);
    if (rc != 0) {
        printFailure(ST_SEND_FAILED, rc);
        return ST_SEND_FAILED;
    }
    return 0;
}

void announceOnce(PendingFile* file) {
    if (!file->announced) announce(file->path.c_str());
    file->announced = true;
}

// What the receiver holds of the file, as its acknowledgement says; only what was agreed counts.
void learnHeld(const Transfer* transfer, const uint8_t* reply, uint16_t length, PendingFile* file) {
    file->holds = HOLDS_NOTHING;
    file->claimDue = false;
    ExtensionRecord ack;
    uint32_t features = transfer->flow.features;
    if (!(features & FEATURE_DIGEST) || readMessageExtension(reply, length, &ack) != EXT_OK ||
        ack.kind != EXT_ACKNOWLEDGEMENT)
        return;
    if ((features & FEATURE_UNCHANGED) && ack.hasCandidate) {
        file->holds = HOLDS_CANDIDATE;
        file->claimDue = true;
    } else if ((features & FEATURE_RESUME) && ack.hasResume) {
        // The receiver waits for a claim all the same; an offset this sender cannot take gets
        // none.
        file->claimDue = true;
        if (resumeOffsetValid(ack.resumeOffset, file->fileSize)) {
            file->holds = HOLDS_PARTIAL;
            file->held = ack.resumeOffset;
        }
    }
}

// The verdict on a file whose header went out, and its data when it is accepted.
int finishFile(Sending* sending, PendingFile* file) {
    Transfer* transfer = sending->transfer;
    int fd = file->fd;
    uint8_t* dataBlock = transfer->dataBlock;
    uint8_t rc = 0;
    if (int failed = readReply(sending, file, &rc)) {
        announceOnce(file);
        osClose(fd);
        return doneMessagesFailed(transfer, failed, rc);
    }
    uint32_t verdict = file->verdict;
    if (file->entry != ENTRY_TYPE_FILE) return finishEntry(sending, file);
    if (verdict != ST_FILE_COPIED && verdict != ST_FILE_REPLACED) {
        showVerdict(verdict, file, sending->receiver);
        osClose(fd);
        return 0;
    }
    if (transfer->flow.features & FEATURE_DIGEST) return sendVerifiedFile(sending, file, verdict);

    uint64_t sentTotal = 0;
    uint64_t fileSize = file->fileSize;
    uint32_t pieceSize = transfer->flow.dataSize;
    bool readOk = true;
    bool grew = false;
    uint32_t got = 0;
    if (file->prefetched) {
        readOk = file->firstReadOk;
        got = file->firstGot;
    } else {
        readOk = osRead(fd, dataBlock, askFor(pieceSize, fileSize), &got) == 0;
    }
    bool verdictShown = false;
    for (;;) {
        got = keepDeclared(got, fileSize - sentTotal, &grew);
        // A file that shrank since its size was taken would otherwise be read for ever.
        if (!readOk || (got == 0 && fileSize != 0)) {
            if (!verdictShown) showVerdict(verdict, file, sending->receiver);
            return readFailed(transfer, fd);
        }
        // The verdict is shown after the first piece has gone: the receiver waits for it.
        rc = transferSend(transfer, dataBlock, uint16_t(got), dataWithNext(transfer, fileSize));
        if (!verdictShown) {
            showVerdict(verdict, file, sending->receiver, true);
            beginFileProgress(fileSize);
            verdictShown = true;
        }
        if (rc != 0) return sendFailed(fd, rc);
        sentTotal += got;
        showFileProgress(sentTotal);
        if (sentTotal >= fileSize) break;
        readOk = osRead(fd, dataBlock, askFor(pieceSize, fileSize - sentTotal), &got) == 0;
    }
    endFileProgress();
    if (grew) sayFileGrew(fileSize);

    transfer->totals.bytesCopied += long(sentTotal);
    transfer->totals.filesCopied += 1;
    osClose(fd);
    return 0;
}

// Every open file, oldest first; their data follows in that order.
int finishOpenFiles(Sending* sending) {
    int result = 0;
    while (!sending->open.empty()) {
        if (int failed = finishFile(sending, &sending->open.front())) result = failed;
        sending->open.pop_front();
    }
    return result;
}

// With a window, the receiver expects data only where the window says it comes: a flush tells
// it that the data of every open file follows now.
int flushWindow(Sending* sending) {
    Transfer* transfer = sending->transfer;
    if (inLockStep(transfer) || sending->open.empty()) return 0;
    uint8_t* block = transfer->block;
    HeaderFields fields = {"..", "", 0, packDate(1980, 1, 1), 0, ATTR_ARCHIVE};
    writeFileHeader(block, fields);
    ExtensionRecord flush = {};
    flush.kind = EXT_FLUSH;
    size_t end = 0;
    writeMessageExtension(block, flush, &end);
    uint8_t rc = transferSend(transfer, block, controlLength(transfer, end), true);
    if (rc != 0) {
        // Nothing more can go; the open files show their lines and fail in turn.
        printFailure(ST_SEND_FAILED, rc);
        nbHangUp(transfer->adapter, transfer->session);
        return ST_SEND_FAILED;
    }
    return 0;
}

}  // namespace

bool dataWithNext(const Transfer* transfer, uint64_t fileSize) {
    return !inLockStep(transfer) && fileSize <= FLOW_LARGE_FILE;
}

void showAfterFileLine(PendingFile* file, const char* text, bool whenDataHasMoved) {
    whenDataHasMoved = whenDataHasMoved && verdictsWaitForData();
    if (!file->announced) {
        file->announced = true;
        char line[MESSAGE_BUFFER_SIZE];
        sendLine(file->path.c_str(), line, sizeof line);
        if (!whenDataHasMoved && strlen(line) + strlen(text) < MESSAGE_BUFFER_SIZE) {
            printMessage(KIND_PLAIN, "%s%s", line, text);
            return;
        }
        printMessage(KIND_PLAIN, "%s", line);
    }
    if (whenDataHasMoved)
        printWhenFileEnds(text);
    else
        printMessage(KIND_PLAIN, "%s", text);
}

bool relativeDirectory(const char* path, size_t basePathLength, char* out, size_t cap) {
    size_t length = strlen(path);
    const char* below = basePathLength <= length ? path + basePathLength : path + length;
    const char* lastSlash = strrchr(below, '/');
    size_t n = lastSlash ? size_t(lastSlash - below) : 0;
    if (n >= cap) return false;
    memcpy(out, below, n);
    out[n] = '\0';
    return true;
}

uint32_t askFor(uint32_t pieceSize, uint64_t left) {
    return left <= pieceSize ? uint32_t(left) + 1 : pieceSize;
}

uint32_t keepDeclared(uint32_t got, uint64_t left, bool* grew) {
    if (got <= left) return got;
    *grew = true;
    return uint32_t(left);
}

void sayFileGrew(uint64_t fileSize) {
    printMessage(KIND_WARNING, "The file grew while it was sent; only its first %llu bytes went.",
                 static_cast<unsigned long long>(fileSize));
}

int readReply(Sending* sending, PendingFile* file, uint8_t* rc) {
    if (file->answered) return 0;
    Transfer* transfer = sending->transfer;
    uint16_t length = 0;
    if (int failed = receiveAnswer(sending, false, &length, rc)) return failed;
    learnReceiver(sending, transfer->block, length);
    file->answered = true;
    file->verdict = replyCode(transfer->block);
    learnHeld(transfer, transfer->block, length, file);
    return 0;
}

int finishPendingFile(Sending* sending) {
    flushWindow(sending);
    return finishOpenFiles(sending);
}

void finishSpecification(Sending* sending) {
    if (inLockStep(sending->transfer)) finishOpenFiles(sending);
}

int endTransfer(Sending* sending, uint8_t* answer) {
    Transfer* transfer = sending->transfer;
    // In lock-step every file is done before the end message; with a window the end message
    // goes first, and the data of the open files follows it.
    if (inLockStep(transfer)) finishOpenFiles(sending);
    uint8_t* block = transfer->block;
    writeControlMessage(block, END_OF_TRANSFER);
    uint16_t sent = controlLength(transfer, sizeof(MessageHeader));
    uint8_t rc = transferSend(transfer, block, sent, !inLockStep(transfer));
    if (rc != 0) {
        printFailure(ST_SEND_FAILED, rc);
        finishOpenFiles(sending);
        return ST_SEND_FAILED;
    }
    finishOpenFiles(sending);
    uint16_t length = 0;
    if (int failed = receiveAnswer(sending, true, &length, &rc)) {
        if (failed == DONES_OUT_OF_STEP) return outOfStep(transfer);
        printFailure(ST_RECEIVE_FAILED, rc);
        return ST_RECEIVE_FAILED;
    }
    *answer = uint8_t(replyCode(block));
    return 0;
}

int learnReceiverKind(Sending* sending) {
    if (sending->receiver == RECEIVER_UNKNOWN) finishPendingFile(sending);
    return sending->receiver == RECEIVER_UNKNOWN ? probeReceiver(sending) : 0;
}

int sendOneFile(Sending* sending, const char* path, uint8_t entry) {
    Transfer* transfer = sending->transfer;
    sending->selected += 1;
    Prepared p = {};
    if (inLockStep(transfer)) {
        // The file is looked at while the receiver decides on a small one before it; its line
        // follows that file's verdict and data. Behind a larger one it is looked at afterwards,
        // so that its size and stamp are not taken long before its data is read.
        bool ahead = sending->open.empty() || sending->open.front().fileSize <= TRANSFER_BLOCK_SIZE;
        p.fd = -1;
        if (ahead) p = prepareFile(sending, path, entry);
        finishOpenFiles(sending);
        if (stopBeforeFile(p.fd)) return 0;
        if (!ahead) p = prepareFile(sending, path, entry);
    } else {
        p = prepareFile(sending, path, entry);
    }
    if (p.preparation != PREP_READY) {
        finishPendingFile(sending);
        announce(path);
        return reportUnprepared(p);
    }
    // The reply to the file before may have agreed to a window: then lines follow verdicts. In
    // lock-step the line is there while the receiver decides, unless what the receiver says of
    // earlier files is still to come before its verdict.
    bool announced = inLockStep(transfer) && !(transfer->flow.features & FEATURE_DIGEST);
    if (announced) announce(path);
    if (!p.plainFits && sending->receiver != RECEIVER_EXTENDED) {
        // Not yet known to be extended: in lock-step, with no file open.
        if (sending->receiver == RECEIVER_UNKNOWN) {
            if (int failed = probeReceiver(sending)) {
                osClose(p.fd);
                return failed;
            }
        }
        if (sending->receiver != RECEIVER_EXTENDED)
            return refuseUnsendable(p.fd, p.tooBigForPlain
                                              ? "File of 1,000,000,000 bytes or more, for a "
                                                "receiver of the plain transfer only"
                                              : "Directory too long for a receiver of the plain "
                                                "transfer only");
    }
    // What the probe's reply agreed to holds for this header already.
    bool lockStep = inLockStep(transfer);
    bool hold = !lockStep && !endsGroup(sending->open.size() + 1);
    uint8_t rc =
        transferSend(transfer, transfer->headerBlock, controlLength(transfer, p.recordEnd), hold);
    if (rc != 0) {
        finishPendingFile(sending);
        if (!announced) announce(path);
        return sendFailed(p.fd, rc);
    }
    PendingFile file = {p.fd, p.fileSize, false, 0, HOLDS_NOTHING, 0, false, false, false, 0,
                        announced, p.aliased, {}, path};
    copyText(file.plainShown, sizeof file.plainShown, p.plainShown);
    file.entry = entry;
    if (lockStep && entry == ENTRY_TYPE_FILE) {
        // The first piece is read while the verdict is on its way.
        file.prefetched = true;
        file.firstReadOk = osRead(p.fd, transfer->dataBlock, askFor(TRANSFER_BLOCK_SIZE, p.fileSize),
                                  &file.firstGot) == 0;
    }
    sending->open.push_back(std::move(file));
    // A full window, or a large file, is finished at once; the receiver counts alike.
    if (!lockStep &&
        (sending->open.size() >= transfer->flow.window || p.fileSize > FLOW_LARGE_FILE))
        return finishOpenFiles(sending);
    return 0;
}
