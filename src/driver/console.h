// Console and log output: every message of the run goes through printMessage.
#pragma once

#include <cstddef>

#include "report/sessionOutput.h"
#include "report/shownName.h"

// Writes the message to standard output and, when the log is open, the same text to
// SKIFLINK.LOG, flushed. The first message of the run opens the log. A text longer than 255
// characters is cut there. Control characters other than the line end come out as "?" (as
// shownName shows them), so that names from a peer cannot drive the terminal.
void printMessage(int kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A file's verdict, "(File copied)", is final only once its data has moved: on a terminal, where
// the data's progress follows the file's line meanwhile, it is written (to the screen and the
// log) when printHeldText is called at the file's end, or before the next message, whichever
// comes first; elsewhere at once. Screen and log hold the same text in the same order either way.
void printWhenFileEnds(const char* text);
void printHeldText();
// Whether printWhenFileEnds holds its text back: else a line and its verdict go out as one
// message, one write each to the screen and the log for every file.
bool verdictsWaitForData();

// A failure with its NetBIOS or system return code: "%s RC=x%02X" with the status's text, as an
// error.
void printFailure(int status, unsigned returnCode);

// A note for the person at a terminal, after the last message: shown only when standard output
// is a terminal, never in the log or in redirected output, which hold the run's messages alone.
void printTerminalNote(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The identity of the sender (1) or the receiver (2) without its NetBIOS suffix, shown as
// shownName does, in a buffer that the next call overwrites; "" for any other value.
const char* identityOf(int which);

// The directory of the running program's file, ending in "/"; false when it does not fit.
bool programDirectory(char* buffer, size_t cap);

// A transient text after the last message, for the person at a terminal only: it never goes
// to the log or into redirected output, and the next message or clearTransient erases it
// completely. transientRoom tells how many characters fit on the cursor's line (0 when
// standard output is no terminal); a longer text is not shown.
int transientRoom();
void showTransient(const char* text);
void clearTransient();

// Closes the log at the end of the run.
void closeLog();
