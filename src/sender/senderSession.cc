// The sender's session: call the receiver, send every specification, end the transfer.
#include "sender/senderSession.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cmdline/paths.h"
#include "cmdline/settings.h"
#include "driver/console.h"
#include "driver/progress.h"
#include "driver/startup.h"
#include "driver/statusText.h"
#include "netbios/commands.h"
#include "platform/osError.h"
#include "platform/stopSignals.h"
#include "platform/terminal.h"
#include "protocol/message.h"
#include "sender/betweenFiles.h"
#include "sender/sendFile.h"
#include "sender/traversal.h"

namespace {

constexpr uint32_t RETRY_PAUSE_MS = 60000;

enum WordStatus { WORD_OK, WORD_END, WORD_TOO_LONG };

// One run of characters other than blanks, tabs and line ends.
int readWord(FILE* list, char* word, size_t cap) {
    int c;
    do c = getc(list);
    while (c != EOF && isspace(c));
    if (c == EOF) return WORD_END;
    size_t n = 0;
    bool tooLong = false;
    for (; c != EOF && !isspace(c); c = getc(list)) {
        if (n + 1 < cap)
            word[n++] = char(c);
        else
            tooLong = true;
    }
    word[n] = '\0';
    return tooLong ? WORD_TOO_LONG : WORD_OK;
}

bool callReceiver(uint8_t* rc) {
    printMessage(KIND_PLAIN, "\nCheck network for RECEIVER");
    for (;;) {
        printMessage(KIND_PLAIN, ".");
        *rc = nbCall(settings.adapter, settings.senderName, settings.receiverName,
                     &settings.sessionNumber);
        if (*rc == 0) return true;
        if (settings.retryMinutes != 0) osSleep(RETRY_PAUSE_MS);
        if (osStopSignal()) return false;
        int16_t before = settings.retryMinutes;
        settings.retryMinutes = int16_t(uint16_t(before) - 1u);
        if (before == 0) return false;
    }
}

// Splits the specification into the directory that names are appended to and the patterns.
void sendSpecification(const char* spec) {
    char directoryPrefix[PATH_BUFFER_SIZE];
    char patterns[PATH_BUFFER_SIZE];
    const char* slash = strrchr(spec, '/');
    if (slash) {
        size_t n = size_t(slash - spec) + 1;
        memcpy(directoryPrefix, spec, n);
        directoryPrefix[n] = '\0';
        copyText(patterns, sizeof patterns, slash + 1);
    } else {
        if (!currentDirectory(directoryPrefix, sizeof directoryPrefix - 1)) {
            printMessage(KIND_ERROR, "%s", statusText(ST_INVALID_PARAMETER));
            return;
        }
        size_t n = strlen(directoryPrefix);
        if (n == 0 || directoryPrefix[n - 1] != '/')
            appendText(directoryPrefix, sizeof directoryPrefix, "/");
        copyText(patterns, sizeof patterns, spec);
    }
    settings.basePathLength = uint16_t(strlen(directoryPrefix));
    traverseTree(directoryPrefix, patterns, sendUnlessStopped, fatalFindError,
                 settings.searchSubdirs, settings.systemFiles, settings.hiddenFiles);
    finishPendingFile();
}

void sendListFile(FILE* list, char* spec) {
    for (;;) {
        int status = readWord(list, spec, PATH_BUFFER_SIZE);
        if (status == WORD_END) break;
        if (status == WORD_TOO_LONG || expandSendSpec(spec) != 0) {
            printMessage(KIND_ERROR, "List entry longer than 257 characters; skipped.");
            continue;
        }
        sendSpecification(spec);
    }
    fclose(list);
}

}  // namespace

void fatalFindError(uint16_t) {
    finishPendingFile();
    printMessage(KIND_ERROR, "%s", statusText(ST_NETWORK_ACCESS_DENIED));
    finishAndExit(ST_NETWORK_ACCESS_DENIED);
}

int runSender(char* spec) {
    printMessage(KIND_PLAIN, "\n SENDER  (SKIFLINK_ID=%s)", identityOf(SENDER));
    transferTotals = TransferTotals{};

    FILE* list = nullptr;
    if (settings.listFile) {
        list = fopen(spec, "r");
        if (!list) {
            printMessage(KIND_ERROR, "%s RC=x%02X", statusText(ST_FILE_NOT_FOUND),
                         osErrorFromErrno(errno) & 0xFF);
            return ST_FILE_NOT_FOUND;
        }
    }
    uint8_t rc = 0;
    if (!callReceiver(&rc)) {
        if (list) fclose(list);
        if (int stopped = senderStopResult()) return stopped;
        printMessage(KIND_ERROR, "%s RC=x%02X", statusText(ST_CALL_FAILED), rc);
        return ST_CALL_FAILED;
    }
    printMessage(KIND_PROGRESS, "\nFile Transfer Beginning to %s", identityOf(RECEIVER));
    beginTransferProgress(&transferTotals);
    if (list)
        sendListFile(list, spec);
    else
        sendSpecification(spec);
    int stopped = senderStopResult();

    uint8_t* block = settings.transferBlock;
    writeControlMessage(block, END_OF_TRANSFER);
    rc = nbSend(settings.adapter, settings.sessionNumber, block, TRANSFER_BLOCK_SIZE);
    if (rc != 0) {
        printMessage(KIND_ERROR, "%s RC=x%02X", statusText(ST_SEND_FAILED), rc);
        return ST_SEND_FAILED;
    }
    uint16_t length = 0;
    rc = nbReceive(settings.adapter, settings.sessionNumber, block, TRANSFER_BLOCK_SIZE, &length);
    if (rc != 0) {
        printMessage(KIND_ERROR, "%s RC=x%02X", statusText(ST_RECEIVE_FAILED), rc);
        return ST_RECEIVE_FAILED;
    }
    uint8_t answer = uint8_t(readField(headerOf(block)->code));
    if (answer != 0) printMessage(KIND_ERROR, "%s", statusText(answer));
    printMessage(KIND_PLAIN, "\n %8ld file(s) copied. (%ld bytes)", transferTotals.filesCopied,
                 transferTotals.bytesCopied);
    return stopped;
}
