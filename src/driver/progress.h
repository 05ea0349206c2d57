// Progress for the person at a terminal: how much of the moving file has moved and the rate,
// and for a transfer of several files how many are done, their bytes and the transfer's rate;
// after the last message, a few times a second, erased before the next message.
#pragma once

#include <cstddef>
#include <cstdint>

struct Console;
struct TransferTotals;

void beginFileProgress(Console* console, uint64_t fileSize);
void showFileProgress(Console* console, uint64_t moved);
// Also writes a held verdict.
void endFileProgress(Console* console);

// From here on, once a file is counted in totals, the progress shows the files and bytes
// copied so far (read from totals whenever shown) and the rate since this call. totals must
// stay in place until the next call.
void beginTransferProgress(Console* console, const TransferTotals* totals);
// The transfer's progress after the last message, for the time until the next one.
void showTransferProgress(Console* console);

// A sender's run that a stop signal asked to end goes on to the end of the file under way:
// while its data moves, its line says so, and that the signal again (again: "Ctrl+C" or the
// signal's name) ends the run at once. The fullest form that fits room, or "".
void composeStopNote(char* out, size_t cap, size_t room, const char* again);

// While a sender waits to call the receiver again (/T=n): when the next attempt comes (in
// inMs) and how many are left, after the last message, until the next one.
void showNextAttempt(Console* console, uint32_t inMs, unsigned left);

// The progress texts of one file: the full one, and the short one for a line with little
// room left.
void formatProgress(char* out, size_t cap, bool full, uint64_t moved, uint64_t fileSize,
                    uint64_t elapsedMs);

struct FileProgressView {
    uint64_t moved;
    uint64_t size;
    uint64_t elapsedMs;
};
struct TransferProgressView {
    long files;      // copied
    long bytes;      // of the files copied
    uint64_t moved;  // everything moved, the moving file's part included
    uint64_t elapsedMs;
    // What the whole transfer holds, when it was counted ahead; 0 files when not.
    long totalFiles;
    uint64_t totalBytes;
};

// What the sender's transfer holds, counted before it began: the transfer's progress then
// says "of" so many and how long is left.
void expectTransfer(Console* console, long files, uint64_t bytes);
// The transfer's texts: full with files, bytes and rate (in kB, MB or GB); short with the
// files alone.
void formatTransferProgress(char* out, size_t cap, bool full, const TransferProgressView& t);
// The fullest text that fits room characters, for the moving file (file), the transfer (t) or
// both; either may be null. With both, the file's part is cut short first, then the
// transfer's, then the transfer's goes. "" when nothing fits.
void composeProgress(char* out, size_t cap, size_t room, const FileProgressView* file,
                     const TransferProgressView* t);
