// How a session reaches the person at the console and the log: an interface that the driver
// hands down, so that a session neither holds display state nor reaches any through globals,
// and a test can read what a session said, in order.
#pragma once

#include <cstddef>
#include <cstdint>

struct TransferTotals;

enum MessageKind { KIND_PLAIN = 0, KIND_PROGRESS = 1, KIND_WARNING = 2, KIND_ERROR = 3 };
// A message longer than this less one is cut there.
constexpr int MESSAGE_BUFFER_SIZE = 256;

struct SessionOutput {
    void* context;
    // A whole message of its kind, to the console and the log.
    void (*message)(void* context, int kind, const char* text);
    // A file's verdict, "(File copied)": final only once its data has moved. On a terminal it
    // is held until the file's data has moved (fileEnds) or the next message, whichever comes
    // first; elsewhere it goes out at once.
    void (*verdict)(void* context, const char* text);
    // Whether verdict holds its text back: else a line and its verdict go out as one message.
    bool (*verdictsWait)(void* context);
    // How many characters of a transient text fit on the cursor's line; 0 without a terminal.
    int (*transientRoom)(void* context);
    // The moving file's progress: its size, then how much of it has moved, then its end (which
    // also writes a held verdict).
    void (*fileBegins)(void* context, uint64_t size);
    void (*fileMoved)(void* context, uint64_t moved);
    void (*fileEnds)(void* context);
    // The transfer's progress: from now on it shows what totals hold (totals stays in place
    // for the session), of so many files and bytes when they were counted ahead.
    void (*transferBegins)(void* context, const TransferTotals* totals);
    void (*transferExpected)(void* context, long files, uint64_t bytes);
    void (*transferShown)(void* context);
    // While a sender waits to call again: when the next attempt comes and how many are left.
    void (*nextAttempt)(void* context, uint32_t inMs, unsigned left);
};

// The message of format and its arguments, cut to MESSAGE_BUFFER_SIZE - 1 characters.
void say(const SessionOutput& out, int kind, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// A failure with its NetBIOS or system return code: "%s RC=x%02X" with the status's text, as an
// error.
void sayFailure(const SessionOutput& out, int status, unsigned returnCode);
// The line that says a stop signal ended the transfer: "Stopped by SIGINT." and its like.
void sayStopped(const SessionOutput& out);
