// printMessage, the log file beside the program, and the display form of identities.
#include "driver/console.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cmdline/settings.h"
#include "platform/directories.h"
#include "platform/terminal.h"
#include "protocol/statusText.h"
#include "report/shownName.h"

namespace {

char identityBuffer[NAME_BUFFER_SIZE];

constexpr size_t TRANSIENT_MAX = 80;

bool onTerminal(Console* c) {
    if (c->onTerminal < 0) c->onTerminal = osStdoutIsTerminal() ? 1 : 0;
    return c->onTerminal == 1;
}

void trackColumn(Console* c, const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == '\n')
            c->column = 0;
        else if ((*p & 0xC0) != 0x80)  // one column per character, not per UTF-8 byte
            ++c->column;
    }
}

// Moves back over the transient text, writes replacement over it and blanks what is left of
// the old one, and ends with the cursor after replacement.
void overwriteTransient(Console* c, const char* replacement) {
    size_t n = strlen(replacement);
    char out[3 * TRANSIENT_MAX + 1];
    size_t at = 0;
    for (size_t i = 0; i < c->transientLength; ++i) out[at++] = '\b';
    memcpy(out + at, replacement, n);
    at += n;
    size_t leftOver = c->transientLength > n ? c->transientLength - n : 0;
    for (size_t i = 0; i < leftOver; ++i) out[at++] = ' ';
    for (size_t i = 0; i < leftOver; ++i) out[at++] = '\b';
    fwrite(out, 1, at, stdout);
    fflush(stdout);
    c->transientLength = n;
}

void openLog(Console* c) {
    c->log = nullptr;
    if (!c->logWanted) return;
    char path[PATH_BUFFER_SIZE];
    if (!programDirectory(path, sizeof path)) return;
    if (!appendText(path, sizeof path, "SKIFLINK.LOG")) return;
    c->log = fopen(path, "a");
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

// The message's own line ends stay; shownName has taken those of the names out before.
void formatText(char (&text)[MESSAGE_BUFFER_SIZE], const char* format, va_list args) {
    vsnprintf(text, sizeof text, format, args);
    replaceControlCharacters(text, text, sizeof text, true);
}

void showOnScreen(Console* c, const char* prefix, const char* text) {
    clearTransient(c);
    fputs(prefix, stdout);
    fputs(text, stdout);
    if (onTerminal(c)) {
        trackColumn(c, prefix);
        trackColumn(c, text);
    }
    // Others watch this output through pipes too; it is complete whenever a message is.
    fflush(stdout);
}

// Before a message: the log opened with the first, and whatever comes next, the verdict held
// comes first: screen and log hold the same text in the same order, whenever it is written.
void beforeMessage(Console* c) {
    if (c->logOpenPending) {
        openLog(c);
        c->logOpenPending = false;
    }
    printHeldText(c);
}

// The message as it is shown, to the screen and the log.
void showMessage(Console* c, int kind, const char* text) {
    const char* prefix = prefixOf(kind);
    showOnScreen(c, prefix, text);
    if (c->log) {
        fputs(prefix, c->log);
        fputs(text, c->log);
        fflush(c->log);
    }
}

}  // namespace

void printMessage(Console* console, int kind, const char* format, ...) {
    beforeMessage(console);
    char text[MESSAGE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    formatText(text, format, args);
    va_end(args);
    showMessage(console, kind, text);
}

void printText(Console* console, int kind, const char* message) {
    beforeMessage(console);
    // Cut where formatting would cut it, so that both show the same bytes.
    char text[MESSAGE_BUFFER_SIZE];
    copyText(text, sizeof text, message);
    replaceControlCharacters(text, text, sizeof text, true);
    showMessage(console, kind, text);
}

void printWhenFileEnds(Console* console, const char* text) {
    if (!onTerminal(console)) {
        printText(console, KIND_PLAIN, text);
        return;
    }
    printHeldText(console);
    copyText(console->heldText, sizeof console->heldText, text);
}

bool verdictsWaitForData(Console* console) {
    return onTerminal(console);
}

void printHeldText(Console* console) {
    if (!console->heldText[0]) return;
    char text[MESSAGE_BUFFER_SIZE];
    copyText(text, sizeof text, console->heldText);
    console->heldText[0] = '\0';
    printMessage(console, KIND_PLAIN, "%s", text);
}

void printFailure(Console* console, int status, unsigned returnCode) {
    printMessage(console, KIND_ERROR, "%s RC=x%02X", statusText(status), returnCode & 0xFF);
}

void printTerminalNote(Console* console, const char* format, ...) {
    if (!onTerminal(console)) return;
    char text[MESSAGE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    formatText(text, format, args);
    va_end(args);
    showOnScreen(console, "", text);
}

int transientRoom(Console* console) {
    if (!onTerminal(console)) return 0;
    int width = osTerminalColumns();
    int at = console->column % width;
    // A line that filled the row exactly leaves the cursor in a state backspaces do not undo.
    if (console->column > 0 && at == 0) return 0;
    // The last column stays free for the same reason.
    int room = width - 1 - at;
    return room < int(TRANSIENT_MAX) ? (room > 0 ? room : 0) : int(TRANSIENT_MAX);
}

void showTransient(Console* console, const char* text) {
    if (strlen(text) > size_t(transientRoom(console))) {
        clearTransient(console);
        return;
    }
    overwriteTransient(console, text);
}

void clearTransient(Console* console) {
    if (console->transientLength > 0) overwriteTransient(console, "");
}

void closeLog(Console* console) {
    printHeldText(console);
    if (console->log) fclose(console->log);
    console->log = nullptr;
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
