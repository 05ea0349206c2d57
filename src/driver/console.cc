// printMessage, the log file beside the program, and the display form of identities.
#include "driver/console.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cmdline/settings.h"
#include "protocol/statusText.h"
#include "platform/directories.h"
#include "platform/terminal.h"
#include "report/shownName.h"

namespace {

bool logOpenPending = true;
char identityBuffer[NAME_BUFFER_SIZE];

constexpr size_t TRANSIENT_MAX = 80;
// A file's verdict held until its data has moved, on a terminal (printWhenFileEnds).
char heldText[MESSAGE_BUFFER_SIZE] = "";
int stdoutIsTerminal = -1;  // not asked yet
int column = 0;             // of the cursor, counted from the last line end written
size_t transientLength = 0;

bool onTerminal() {
    if (stdoutIsTerminal < 0) stdoutIsTerminal = osStdoutIsTerminal() ? 1 : 0;
    return stdoutIsTerminal == 1;
}

void trackColumn(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == '\n')
            column = 0;
        else if ((*p & 0xC0) != 0x80)  // one column per character, not per UTF-8 byte
            ++column;
    }
}

// Moves back over the transient text, writes replacement over it and blanks what is left of
// the old one, and ends with the cursor after replacement.
void overwriteTransient(const char* replacement) {
    size_t n = strlen(replacement);
    char out[3 * TRANSIENT_MAX + 1];
    size_t at = 0;
    for (size_t i = 0; i < transientLength; ++i) out[at++] = '\b';
    memcpy(out + at, replacement, n);
    at += n;
    size_t leftOver = transientLength > n ? transientLength - n : 0;
    for (size_t i = 0; i < leftOver; ++i) out[at++] = ' ';
    for (size_t i = 0; i < leftOver; ++i) out[at++] = '\b';
    fwrite(out, 1, at, stdout);
    fflush(stdout);
    transientLength = n;
}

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

void formatText(char (&text)[MESSAGE_BUFFER_SIZE], const char* format, va_list args) {
    vsnprintf(text, sizeof text, format, args);
    // The message's own line ends stay; shownName has taken those of the names out before.
    replaceControlCharacters(text, text, sizeof text, true);
}

void showOnScreen(const char* prefix, const char* text) {
    clearTransient();
    fputs(prefix, stdout);
    fputs(text, stdout);
    if (onTerminal()) {
        trackColumn(prefix);
        trackColumn(text);
    }
    // Others watch this output through pipes too; it is complete whenever a message is.
    fflush(stdout);
}

}  // namespace

void printMessage(int kind, const char* format, ...) {
    if (logOpenPending) {
        openLog();
        logOpenPending = false;
    }
    // Whatever comes next, the verdict held comes first: screen and log hold the same text in
    // the same order, whenever it is written.
    printHeldText();
    const char* prefix = prefixOf(kind);
    char text[MESSAGE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    formatText(text, format, args);
    va_end(args);

    showOnScreen(prefix, text);
    if (settings.logFile) {
        fputs(prefix, settings.logFile);
        fputs(text, settings.logFile);
        fflush(settings.logFile);
    }
}

void printWhenFileEnds(const char* text) {
    if (!onTerminal()) {
        printMessage(KIND_PLAIN, "%s", text);
        return;
    }
    printHeldText();
    copyText(heldText, sizeof heldText, text);
}

bool verdictsWaitForData() {
    return onTerminal();
}

void printHeldText() {
    if (!heldText[0]) return;
    char text[MESSAGE_BUFFER_SIZE];
    copyText(text, sizeof text, heldText);
    heldText[0] = '\0';
    printMessage(KIND_PLAIN, "%s", text);
}

void printFailure(int status, unsigned returnCode) {
    printMessage(KIND_ERROR, "%s RC=x%02X", statusText(status), returnCode & 0xFF);
}

void printTerminalNote(const char* format, ...) {
    if (!onTerminal()) return;
    char text[MESSAGE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    formatText(text, format, args);
    va_end(args);
    showOnScreen("", text);
}

int transientRoom() {
    if (!onTerminal()) return 0;
    int width = osTerminalColumns();
    int at = column % width;
    // A line that filled the row exactly leaves the cursor in a state backspaces do not undo.
    if (column > 0 && at == 0) return 0;
    // The last column stays free for the same reason.
    int room = width - 1 - at;
    return room < int(TRANSIENT_MAX) ? (room > 0 ? room : 0) : int(TRANSIENT_MAX);
}

void showTransient(const char* text) {
    if (strlen(text) > size_t(transientRoom())) {
        clearTransient();
        return;
    }
    overwriteTransient(text);
}

void clearTransient() {
    if (transientLength > 0) overwriteTransient("");
}

void closeLog() {
    printHeldText();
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
    // A caller names itself: its name may hold any byte.
    return shownName(identityBuffer, identityBuffer, sizeof identityBuffer);
}

bool programDirectory(char* buffer, size_t cap) {
    if (osProgramPath(buffer, cap) != 0) return false;
    char* slash = strrchr(buffer, '/');
    if (!slash) return copyText(buffer, cap, "./");
    slash[1] = '\0';
    return true;
}
