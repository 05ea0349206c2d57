// Sending one file: header, verdict, data, totals.
#include "sender/sendFile.h"

#include <cstdio>
#include <cstring>

#include "cmdline/text.h"
#include "driver/console.h"
#include "driver/progress.h"
#include "driver/statusText.h"
#include "netbios/commands.h"
#include "platform/dosTime.h"
#include "platform/fileInfo.h"
#include "protocol/extension.h"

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
};

void showVerdict(uint32_t verdict, const PendingFile& file, ReceiverKind receiver) {
    printMessage(KIND_PLAIN, " (%s)", statusText(int(verdict)));
    // The user learns under which name a plain receiver has it.
    if (receiver == RECEIVER_PLAIN && file.aliased) {
        char shown[sizeof file.plainShown];
        printMessage(KIND_PLAIN, " as %s", shownName(file.plainShown, shown, sizeof shown));
    }
}

// "\nSend " and the ten blanks leave this much of one message for the path.
constexpr size_t SEND_LINE_PATH_MAX = MESSAGE_BUFFER_SIZE - 1 - 6 - 10;

void announce(const char* path) {
    size_t n = strlen(path);
    char shown[MESSAGE_BUFFER_SIZE];
    if (n <= SEND_LINE_PATH_MAX)
        printMessage(KIND_PLAIN, "\nSend %s          ", shownName(path, shown, sizeof shown));
    else  // the end of a long path says most: which file it is
        printMessage(KIND_PLAIN, "\nSend ...%s          ",
                     shownName(path + n - (SEND_LINE_PATH_MAX - 3), shown, sizeof shown));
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

// Opens the file and writes its header into the header block, saying nothing.
Prepared prepareFile(Sending* sending, const char* path) {
    Prepared p = {};
    p.fd = -1;
    if (osOpenRead(path, &p.fd) != 0) {
        p.preparation = PREP_OPEN_FAILED;
        return p;
    }
    const char* slash = strrchr(path, '/');
    const char* fileName = slash ? slash + 1 : path;
    FileStatus status = {};
    if (osQueryFileInfo(p.fd, fileName, &status) != 0) {
        p.preparation = PREP_NO_ATTRIBUTES;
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
    writeMessageExtension(block, recordOf(fileName, directory, status));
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

int sendFailed(int fd, uint8_t rc) {
    printFailure(ST_SEND_FAILED, rc);
    osClose(fd);
    return ST_SEND_FAILED;
}

// A reply that did not come may yet come late, and would then be taken for the answer to
// whatever the sender says next: the protocol has no way back into step, so the session ends,
// and every later file fails visibly.
int replyLost(const Transfer* transfer, uint8_t rc) {
    printFailure(ST_RECEIVE_FAILED, rc);
    nbHangUp(transfer->adapter, transfer->session);
    return ST_RECEIVE_FAILED;
}

// A reply says what the receiver is, once: the first one that comes.
void learnReceiver(Sending* sending, const uint8_t* reply, uint16_t length) {
    if (sending->receiver != RECEIVER_UNKNOWN) return;
    ExtensionRecord ack;
    bool acknowledged =
        readMessageExtension(reply, length, &ack) == EXT_OK && ack.kind == EXT_ACKNOWLEDGEMENT;
    sending->receiver = acknowledged ? RECEIVER_EXTENDED : RECEIVER_PLAIN;
    // An extended receiver reads the real names: the aliases need no remembering.
    if (acknowledged) sending->plainNames = PlainNames{};
}

// Asks what the receiver is before a file that only an extended one can take: a header that
// every receiver refuses without creating anything (a file named ".." in the starting
// directory), whose reply an extended receiver acknowledges. 0, or the failure (reported).
int probeReceiver(Sending* sending) {
    Transfer* transfer = sending->transfer;
    uint8_t* block = transfer->block;
    HeaderFields fields = {"..", "", 0, packDate(1980, 1, 1), 0, ATTR_ARCHIVE};
    writeFileHeader(block, fields);
    ExtensionRecord probe = {};
    probe.kind = EXT_PROBE;
    writeMessageExtension(block, probe);
    uint16_t length = 0;
    if (int failed = exchangeControlMessage(transfer, &length)) return failed;
    learnReceiver(sending, block, length);
    return 0;
}

// The receiver waits for data that will not come and the protocol cannot abandon a file:
// ending the session tells it, and every later file fails visibly.
int readFailed(const Transfer* transfer, int fd) {
    printMessage(KIND_ERROR, "%s", statusText(ST_READ_FAILED));
    osClose(fd);
    nbHangUp(transfer->adapter, transfer->session);
    return ST_READ_FAILED;
}

// The verdict on a file whose header went out, and its data when it is accepted.
int finishFile(Sending* sending, const PendingFile& file) {
    Transfer* transfer = sending->transfer;
    int fd = file.fd;
    uint8_t* block = transfer->block;
    uint8_t* dataBlock = transfer->dataBlock;
    uint16_t length = 0;
    uint8_t rc = transferReceive(transfer, block, TRANSFER_BLOCK_SIZE, &length);
    if (rc != 0) {
        osClose(fd);
        return replyLost(transfer, rc);
    }
    learnReceiver(sending, block, length);
    uint32_t verdict = replyCode(block);
    if (verdict != ST_FILE_COPIED && verdict != ST_FILE_REPLACED) {
        showVerdict(verdict, file, sending->receiver);
        osClose(fd);
        return 0;
    }

    uint64_t sentTotal = 0;
    uint64_t fileSize = file.fileSize;
    bool readOk = file.firstReadOk;
    uint32_t got = file.firstGot;
    bool verdictShown = false;
    for (;;) {
        // A file that shrank since its size was taken would otherwise be read for ever.
        if (!readOk || (got == 0 && fileSize != 0)) {
            if (!verdictShown) showVerdict(verdict, file, sending->receiver);
            return readFailed(transfer, fd);
        }
        // The verdict is shown after the first piece has gone: the receiver waits for it.
        rc = transferSend(transfer, dataBlock, uint16_t(got));
        if (!verdictShown) {
            showVerdict(verdict, file, sending->receiver);
            beginFileProgress(fileSize);
            verdictShown = true;
        }
        if (rc != 0) return sendFailed(fd, rc);
        sentTotal += got;
        showFileProgress(sentTotal);
        if (sentTotal >= fileSize) break;
        readOk = osRead(fd, dataBlock, TRANSFER_BLOCK_SIZE, &got) == 0;
    }
    endFileProgress();

    transfer->totals.bytesCopied += long(sentTotal);
    transfer->totals.filesCopied += 1;
    osClose(fd);
    return 0;
}

}  // namespace

int exchangeControlMessage(Transfer* transfer, uint16_t* length) {
    uint8_t rc = transferSend(transfer, transfer->block, TRANSFER_BLOCK_SIZE);
    if (rc != 0) {
        printFailure(ST_SEND_FAILED, rc);
        return ST_SEND_FAILED;
    }
    rc = transferReceive(transfer, transfer->block, TRANSFER_BLOCK_SIZE, length);
    return rc == 0 ? 0 : replyLost(transfer, rc);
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

int finishPendingFile(Sending* sending) {
    if (!sending->pending.active) return 0;
    sending->pending.active = false;
    return finishFile(sending, sending->pending);
}

int sendOneFile(Sending* sending, const char* path) {
    // The file is looked at while the receiver decides on a small one before it; its line
    // follows that file's verdict and data. Behind a larger one it is looked at afterwards, so
    // that its size and stamp are not taken long before its data is read.
    PendingFile& pending = sending->pending;
    Transfer* transfer = sending->transfer;
    bool ahead = !pending.active || pending.fileSize <= TRANSFER_BLOCK_SIZE;
    Prepared p = {};
    if (ahead) p = prepareFile(sending, path);
    finishPendingFile(sending);
    if (!ahead) p = prepareFile(sending, path);
    announce(path);
    if (p.preparation != PREP_READY) return reportUnprepared(p);
    if (!p.plainFits) {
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
    uint8_t rc = transferSend(transfer, transfer->headerBlock, TRANSFER_BLOCK_SIZE);
    if (rc != 0) return sendFailed(p.fd, rc);
    // The first piece is read while the verdict is on its way.
    pending = PendingFile{true, p.fd, p.fileSize, false, 0, p.aliased, {}};
    copyText(pending.plainShown, sizeof pending.plainShown, p.plainShown);
    pending.firstReadOk =
        osRead(p.fd, transfer->dataBlock, TRANSFER_BLOCK_SIZE, &pending.firstGot) == 0;
    return 0;
}
