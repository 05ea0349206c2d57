// printMessage, the log file beside the program, and the display form of identities.
#include "driver/console.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cmdline/settings.h"
#include "platform/directories.h"

namespace {

bool logOpenPending = true;
char identityBuffer[NAME_BUFFER_SIZE];

void openLog() {
    settings.logFile = nullptr;
    if (!settings.logEnabled) return;
    char path[PATH_BUFFER_SIZE];
    if (!programDirectory(path, sizeof path)) return;
    if (!appendText(path, sizeof path, "SKIFLINK.LOG")) return;
    settings.logFile = fopen(path, "a");
}

const char* prefixOf(int kind) {
    switch (kind & 0xFF) {
        case KIND_WARNING:
            return "\n** WARNING ** ";
        case KIND_ERROR:
            return "\n** ERROR ** ";
        default:
            return "";
    }
}

void replaceControlCharacters(char* text) {
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; ++p)
        if ((*p < 0x20 && *p != '\n') || *p == 0x7F) *p = '?';
}

}  // namespace

void printMessage(int kind, const char* format, ...) {
    if (logOpenPending) {
        openLog();
        logOpenPending = false;
    }
    const char* prefix = prefixOf(kind);
    char text[MESSAGE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    replaceControlCharacters(text);

    fputs(prefix, stdout);
    fputs(text, stdout);
    // Others watch this output through pipes too; it is complete whenever a message is.
    fflush(stdout);
    if (settings.logFile) {
        fputs(prefix, settings.logFile);
        fputs(text, settings.logFile);
        fflush(settings.logFile);
    }
}

void closeLog() {
    if (settings.logFile) fclose(settings.logFile);
    settings.logFile = nullptr;
}

const char* identityOf(int which) {
    identityBuffer[0] = '\0';
    const char* name = nullptr;
    size_t length = 0;
    if (which == SENDER) {
        name = settings.senderName;
        length = settings.senderIdLength;
    } else if (which == RECEIVER) {
        name = settings.receiverName;
        length = settings.receiverIdLength;
    }
    if (!name) return identityBuffer;
    length = std::min(length, strnlen(name, NAME_BUFFER_SIZE));
    if (length >= sizeof identityBuffer) length = sizeof identityBuffer - 1;
    memcpy(identityBuffer, name, length);
    identityBuffer[length] = '\0';
    return identityBuffer;
}

bool programDirectory(char* buffer, size_t cap) {
    if (osProgramPath(buffer, cap) != 0) return false;
    char* slash = strrchr(buffer, '/');
    if (!slash) return copyText(buffer, cap, "./");
    slash[1] = '\0';
    return true;
}
