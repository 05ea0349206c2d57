// The run's console and log: every message of the run goes through printMessage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "report/sessionOutput.h"
#include "report/shownName.h"

// What the progress (driver/progress.h) has on the terminal: the moving file's, and the
// transfer's, read from the session's totals whenever shown.
struct ProgressState {
    bool fileShown = false;  // the moving file's progress has room on the terminal
    uint64_t size = 0;
    uint64_t startMs = 0;
    uint64_t shownMs = 0;
    bool stopShown = false;
    const TransferTotals* totals = nullptr;
    uint64_t transferStartMs = 0;
    long expectedFiles = 0;  // of the whole transfer, when counted ahead
    uint64_t expectedBytes = 0;
};

// What one run shows on its terminal and writes to its log, made by the driver at the start.
struct Console {
    bool logWanted = false;  // SKIFLINK.LOG beside the program, opened by the first message
    bool logOpenPending = true;
    FILE* log = nullptr;
    int onTerminal = -1;  // whether standard output is a terminal; not asked yet
    int column = 0;       // of the cursor, counted from the last line end written
    size_t transientLength = 0;
    // A file's verdict held until its data has moved, on a terminal (printWhenFileEnds).
    char heldText[MESSAGE_BUFFER_SIZE] = "";
    bool senderRun = false;  // a stop goes on to the end of the file under way
    ProgressState progress;
};

// Writes the message to standard output and, when the log is open, the same text to
// SKIFLINK.LOG, flushed. The first message of the run opens the log. A text longer than 255
// characters is cut there. Control characters other than the line end come out as "?" (as
// shownName shows them), so that names from a peer cannot drive the terminal.
void printMessage(Console* console, int kind, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same for a text that is the message as it stands, unformatted.
void printText(Console* console, int kind, const char* text);

// A file's verdict, "(File copied)", is final only once its data has moved: on a terminal, where
// the data's progress follows the file's line meanwhile, it is written (to the screen and the
// log) when printHeldText is called at the file's end, or before the next message, whichever
// comes first; elsewhere at once. Screen and log hold the same text in the same order either way.
void printWhenFileEnds(Console* console, const char* text);
void printHeldText(Console* console);
// Whether printWhenFileEnds holds its text back: else a line and its verdict go out as one
// message, one write each to the screen and the log for every file.
bool verdictsWaitForData(Console* console);

// A failure with its NetBIOS or system return code: "%s RC=x%02X" with the status's text, as an
// error.
void printFailure(Console* console, int status, unsigned returnCode);

// A note for the person at a terminal, after the last message: shown only when standard output
// is a terminal, never in the log or in redirected output, which hold the run's messages alone.
void printTerminalNote(Console* console, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// A transient text after the last message, for the person at a terminal only: it never goes
// to the log or into redirected output, and the next message or clearTransient erases it
// completely. transientRoom tells how many characters fit on the cursor's line (0 when
// standard output is no terminal); a longer text is not shown.
int transientRoom(Console* console);
void showTransient(Console* console, const char* text);
void clearTransient(Console* console);

// Writes a held verdict and closes the log at the end of the run.
void closeLog(Console* console);

// The identity of the sender (1) or the receiver (2) without its NetBIOS suffix, shown as
// shownName does, in a buffer that the next call overwrites; "" for any other value.
const char* identityOf(int which);

// The directory of the running program's file, ending in "/"; false when it does not fit.
bool programDirectory(char* buffer, size_t cap);
