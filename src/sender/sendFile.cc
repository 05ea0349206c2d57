// Sending one file: header, verdict, data, totals.
#include "sender/sendFile.h"

#include <cstring>

#include "cmdline/settings.h"
#include "driver/console.h"
#include "driver/progress.h"
#include "driver/startup.h"
#include "driver/statusText.h"
#include "netbios/commands.h"
#include "platform/fileInfo.h"
#include "protocol/message.h"

namespace {

// The next file's header is made in a block of its own while the verdict on the file before it
// is awaited in the transfer block, and file data has its own so that the first piece can be
// read before its verdict arrives.
uint8_t headerBlock[TRANSFER_BLOCK_SIZE];
uint8_t dataBlock[TRANSFER_BLOCK_SIZE];

// The file whose header has gone out and whose verdict is still to come.
struct PendingFile {
    bool active;
    int fd;
    uint32_t fileSize;
    bool firstReadOk;
    uint32_t firstGot;
};

PendingFile pending = {};

// What preparing a file found; shown only after the file before it is done.
enum Preparation {
    PREP_READY,
    PREP_OPEN_FAILED,
    PREP_NO_ATTRIBUTES,
    PREP_NAME_TOO_LONG,
    PREP_DIRECTORY_TOO_LONG,
    PREP_TOO_BIG
};

void showVerdict(uint32_t verdict) {
    printMessage(KIND_PLAIN, " (%s)", replyText(verdict));
}

// "\nSend " and the ten blanks leave this much of one message for the path.
constexpr size_t SEND_LINE_PATH_MAX = MESSAGE_BUFFER_SIZE - 1 - 6 - 10;

void announce(const char* path) {
    size_t n = strlen(path);
    if (n <= SEND_LINE_PATH_MAX)
        printMessage(KIND_PLAIN, "\nSend %s          ", path);
    else  // the end of a long path says most: which file it is
        printMessage(KIND_PLAIN, "\nSend ...%s          ", path + n - (SEND_LINE_PATH_MAX - 3));
}

// Opens the file and writes its header into headerBlock, saying nothing.
int prepareFile(const char* path, int* fd, uint32_t* fileSize) {
    if (osOpenRead(path, fd) != 0) return PREP_OPEN_FAILED;
    const char* slash = strrchr(path, '/');
    const char* fileName = slash ? slash + 1 : path;
    FileStatus status = {};
    if (osQueryFileInfo(*fd, fileName, &status) != 0) return PREP_NO_ATTRIBUTES;
    char subdirectory[SUBDIRECTORY_MAX + 1];
    if (strlen(fileName) > FILE_NAME_MAX) return PREP_NAME_TOO_LONG;
    if (!wireSubdirectory(path, settings.basePathLength, subdirectory, sizeof subdirectory))
        return PREP_DIRECTORY_TOO_LONG;
    if (status.fileSize > FILE_SIZE_MAX) return PREP_TOO_BIG;
    *fileSize = uint32_t(status.fileSize);
    HeaderFields fields = {fileName,         subdirectory,     *fileSize,
                           status.writeDate, status.writeTime, status.attributes};
    writeFileHeader(headerBlock, fields);
    return PREP_READY;
}

int refuseUnsendable(int fd, const char* why) {
    printMessage(KIND_ERROR, "%s; not sent.", why);
    osClose(fd);
    return ST_INVALID_PARAMETER;
}

int reportUnprepared(int preparation, int fd) {
    switch (preparation) {
        case PREP_OPEN_FAILED:
            printMessage(KIND_ERROR, "%s", statusText(ST_SENDER_OPEN_FAILED));
            return ST_SENDER_OPEN_FAILED;
        case PREP_NO_ATTRIBUTES:
            printMessage(KIND_PROGRESS, "File Attributes Could Not Be Obtained");
            osClose(fd);
            return ST_ATTRIBUTES_UNKNOWN;
        case PREP_NAME_TOO_LONG:
            return refuseUnsendable(fd, "File name longer than 13 characters");
        case PREP_DIRECTORY_TOO_LONG:
            return refuseUnsendable(fd, "Directory longer than 254 characters");
        default:
            return refuseUnsendable(fd, "File of 1,000,000,000 bytes or more");
    }
}

int sendFailed(int fd, uint8_t rc) {
    printMessage(KIND_ERROR, "%s RC=x%02X", statusText(ST_SEND_FAILED), rc);
    osClose(fd);
    return ST_SEND_FAILED;
}

// The receiver waits for data that will not come and the protocol cannot abandon a file:
// ending the session tells it, and every later file fails visibly.
int readFailed(int fd) {
    printMessage(KIND_ERROR, "%s", statusText(ST_READ_FAILED));
    osClose(fd);
    nbHangUp(settings.adapter, settings.sessionNumber);
    return ST_READ_FAILED;
}

// The verdict on a file whose header went out, and its data when it is accepted.
int finishFile(const PendingFile& file) {
    int fd = file.fd;
    uint8_t* block = settings.transferBlock;
    uint16_t length = 0;
    uint8_t rc =
        nbReceive(settings.adapter, settings.sessionNumber, block, TRANSFER_BLOCK_SIZE, &length);
    if (rc != 0) {
        printMessage(KIND_ERROR, "%s RC=x%02X", statusText(ST_RECEIVE_FAILED), rc);
        osClose(fd);
        return ST_RECEIVE_FAILED;
    }
    uint32_t verdict = readField(headerOf(block)->code);
    if (verdict != ST_FILE_COPIED && verdict != ST_FILE_REPLACED) {
        showVerdict(verdict);
        osClose(fd);
        return 0;
    }

    uint32_t sentTotal = 0;
    uint32_t fileSize = file.fileSize;
    bool readOk = file.firstReadOk;
    uint32_t got = file.firstGot;
    bool verdictShown = false;
    for (;;) {
        // A file that shrank since its size was taken would otherwise be read for ever.
        if (!readOk || (got == 0 && fileSize != 0)) {
            if (!verdictShown) showVerdict(verdict);
            return readFailed(fd);
        }
        // The verdict is shown after the first piece has gone: the receiver waits for it.
        rc = nbSend(settings.adapter, settings.sessionNumber, dataBlock, uint16_t(got));
        if (!verdictShown) {
            showVerdict(verdict);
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

    transferTotals.bytesCopied += sentTotal;
    transferTotals.filesCopied += 1;
    osClose(fd);
    return 0;
}

}  // namespace

bool wireSubdirectory(const char* path, size_t basePathLength, char* out, size_t cap) {
    size_t length = strlen(path);
    const char* below = basePathLength <= length ? path + basePathLength : path + length;
    const char* lastSlash = strrchr(below, '/');
    size_t n = lastSlash ? size_t(lastSlash - below) : 0;
    if (n >= cap) return false;
    for (size_t i = 0; i < n; ++i) out[i] = below[i] == '/' ? '\\' : below[i];
    out[n] = '\0';
    return true;
}

int finishPendingFile() {
    if (!pending.active) return 0;
    pending.active = false;
    return finishFile(pending);
}

int sendOneFile(const char* path) {
    // The file is looked at while the receiver decides on a small one before it; its line
    // follows that file's verdict and data. Behind a larger one it is looked at afterwards, so
    // that its size and stamp are not taken long before its data is read.
    int fd = -1;
    uint32_t fileSize = 0;
    int preparation = PREP_READY;
    bool ahead = !pending.active || pending.fileSize <= TRANSFER_BLOCK_SIZE;
    if (ahead) preparation = prepareFile(path, &fd, &fileSize);
    finishPendingFile();
    if (!ahead) preparation = prepareFile(path, &fd, &fileSize);
    announce(path);
    if (preparation != PREP_READY) return reportUnprepared(preparation, fd);
    uint8_t rc = nbSend(settings.adapter, settings.sessionNumber, headerBlock, TRANSFER_BLOCK_SIZE);
    if (rc != 0) return sendFailed(fd, rc);
    // The first piece is read while the verdict is on its way.
    pending = PendingFile{true, fd, fileSize, false, 0};
    pending.firstReadOk = osRead(fd, dataBlock, TRANSFER_BLOCK_SIZE, &pending.firstGot) == 0;
    return 0;
}
