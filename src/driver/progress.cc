// Progress of the moving file and of the transfer on the terminal.
#include "driver/progress.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "driver/console.h"
#include "io/transfer.h"
#include "platform/stopSignals.h"
#include "platform/terminal.h"
#include "wire/text.h"

namespace {

// Often enough to watch, rarely enough not to cost anything; a file that moves in less than
// this never shows any.
constexpr uint64_t UPDATE_PERIOD_MS = 250;
constexpr size_t PROGRESS_TEXT_SIZE = 160;

double megabytes(uint64_t bytes) {
    return double(bytes) / 1e6;
}

// One decimal in the largest unit below the amount: kB, MB or GB.
void formatAmount(char* out, size_t cap, double bytes) {
    if (bytes < 1e6)
        snprintf(out, cap, "%.1f kB", bytes / 1e3);
    else if (bytes < 1e9)
        snprintf(out, cap, "%.1f MB", bytes / 1e6);
    else
        snprintf(out, cap, "%.1f GB", bytes / 1e9);
}

double rateOf(uint64_t bytes, uint64_t elapsedMs) {
    return elapsedMs ? double(bytes) / 1000.0 / double(elapsedMs) : 0.0;  // MB/s
}

// The transfer as it stands, or false while none of its files is done.
bool transferView(const ProgressState& p, uint64_t now, uint64_t moving, TransferProgressView* t) {
    if (!p.totals || p.totals->filesCopied <= 0) return false;
    t->files = p.totals->filesCopied;
    t->bytes = p.totals->bytesCopied;
    t->moved = uint64_t(t->bytes) + moving;
    t->elapsedMs = now - p.transferStartMs;
    t->totalFiles = p.expectedFiles;
    t->totalBytes = p.expectedBytes;
    return true;
}

// A sender asked to stop finishes the file under way, which may take a while: its line says
// so at once. A receiver stops before its next message and needs no such word.
bool stopPending(const Console* c, const FileProgressView* file) {
    return file && c->senderRun && osStopSignal() != 0;
}

void show(Console* c, const FileProgressView* file, const TransferProgressView* t) {
    size_t room = size_t(transientRoom(c));
    char note[PROGRESS_TEXT_SIZE] = "";
    if (stopPending(c, file)) {
        int signal = osStopSignal();
        // The terminal may have echoed "^C" at the cursor, beyond the column counted: keep
        // the line from running into the next row, which no backspace undoes.
        room = room > 2 ? room - 2 : 0;
        composeStopNote(note, sizeof note, room,
                        signal == SIGINT ? "Ctrl+C" : osSignalName(signal));
        c->progress.stopShown = true;
    }
    char text[PROGRESS_TEXT_SIZE];
    composeProgress(text, sizeof text, room - strlen(note), file, t);
    appendText(text, sizeof text, note);
    if (text[0])
        showTransient(c, text);
    else
        clearTransient(c);
}

}  // namespace

void formatProgress(char* out, size_t cap, bool full, uint64_t moved, uint64_t fileSize,
                    uint64_t elapsedMs) {
    unsigned percent = fileSize ? unsigned(uint64_t(moved) * 100 / fileSize) : 100;
    double rate = rateOf(moved, elapsedMs);
    if (full)
        snprintf(out, cap, "  %.1f of %.1f MB (%u%%) at %.1f MB/s", megabytes(moved),
                 megabytes(fileSize), percent, rate);
    else
        snprintf(out, cap, "  %u%% %.1f MB/s", percent, rate);
}

void formatTransferProgress(char* out, size_t cap, bool full, const TransferProgressView& t) {
    bool counted = t.totalFiles > 0 && t.files <= t.totalFiles;
    const char* files = (counted ? t.totalFiles : t.files) == 1 ? "file" : "files";
    char of[32] = "";
    if (counted) snprintf(of, sizeof of, " of %ld", t.totalFiles);
    if (!full) {
        snprintf(out, cap, "  [%ld%s %s]", t.files, of, files);
        return;
    }
    // A tree of small files moves kilobytes where a large file moves megabytes.
    char amount[32], rate[32], total[40] = "", left[32] = "";
    formatAmount(amount, sizeof amount, double(t.bytes));
    double perSecond = t.elapsedMs ? double(t.moved) * 1000.0 / double(t.elapsedMs) : 0;
    formatAmount(rate, sizeof rate, perSecond);
    if (counted && t.totalBytes >= t.moved) {
        char all[32];
        formatAmount(all, sizeof all, double(t.totalBytes));
        snprintf(total, sizeof total, " of %s", all);
        // Bytes tell the time left of large files, files that of many small ones.
        double byBytes = perSecond > 0 ? double(t.totalBytes - t.moved) / perSecond : 0;
        double byFiles = t.files > 0 ? double(t.totalFiles - t.files) * double(t.elapsedMs) /
                                           1000.0 / double(t.files)
                                     : 0;
        double seconds = byBytes > byFiles ? byBytes : byFiles;
        if (seconds >= 3600)
            snprintf(left, sizeof left, ", %d:%02d:%02d left", int(seconds / 3600),
                     int(seconds / 60) % 60, int(seconds) % 60);
        else
            snprintf(left, sizeof left, ", %d:%02d left", int(seconds / 60), int(seconds) % 60);
    }
    snprintf(out, cap, "  [%ld%s %s, %s%s, %s/s%s]", t.files, of, files, amount, total, rate, left);
}

void composeProgress(char* out, size_t cap, size_t room, const FileProgressView* file,
                     const TransferProgressView* t) {
    // Which parts, full or short, in the order they are tried: the file's own progress gives
    // way before the transfer's disappears.
    struct Form {
        int file;  // 0 none, 1 short, 2 full
        int transfer;
    };
    static const Form BOTH[] = {{2, 2}, {1, 2}, {1, 1}, {1, 0}};
    static const Form FILE_ONLY[] = {{2, 0}, {1, 0}};
    static const Form TRANSFER_ONLY[] = {{0, 2}, {0, 1}};
    const Form* forms = file ? (t ? BOTH : FILE_ONLY) : TRANSFER_ONLY;
    size_t count = file ? (t ? std::size(BOTH) : std::size(FILE_ONLY)) : std::size(TRANSFER_ONLY);
    if (cap > 0) out[0] = '\0';
    if (!file && !t) return;
    for (size_t i = 0; i < count; ++i) {
        char filePart[PROGRESS_TEXT_SIZE] = "";
        char transferPart[PROGRESS_TEXT_SIZE] = "";
        if (forms[i].file)
            formatProgress(filePart, sizeof filePart, forms[i].file == 2, file->moved, file->size,
                           file->elapsedMs);
        if (forms[i].transfer)
            formatTransferProgress(transferPart, sizeof transferPart, forms[i].transfer == 2, *t);
        if (strlen(filePart) + strlen(transferPart) > room) continue;
        snprintf(out, cap, "%s%s", filePart, transferPart);
        return;
    }
}

void composeStopNote(char* out, size_t cap, size_t room, const char* again) {
    char forms[4][PROGRESS_TEXT_SIZE];
    snprintf(forms[0], sizeof forms[0], "  Stopping after this file; %s again stops now.", again);
    snprintf(forms[1], sizeof forms[1], "  Stops after this file (%s: now)", again);
    snprintf(forms[2], sizeof forms[2], "  Stops after this file");
    snprintf(forms[3], sizeof forms[3], "  Stopping");
    if (cap > 0) out[0] = '\0';
    for (const char* form : forms)
        if (strlen(form) <= room) {
            copyText(out, cap, form);
            return;
        }
}

void showNextAttempt(Console* console, uint32_t inMs, unsigned left) {
    if (transientRoom(console) == 0) return;
    time_t at = time(nullptr) + time_t((inMs + 999) / 1000);
    struct tm local = {};
    localtime_r(&at, &local);
    char text[PROGRESS_TEXT_SIZE];
    snprintf(text, sizeof text, "  next attempt at %02d:%02d:%02d (%u more)", local.tm_hour,
             local.tm_min, local.tm_sec, left);
    showTransient(console, text);
}

void beginFileProgress(Console* console, uint64_t fileSize) {
    ProgressState& p = console->progress;
    p.fileShown = transientRoom(console) > 0;
    if (!p.fileShown) return;
    p.size = fileSize;
    p.startMs = osMonotonicMs();
    p.shownMs = p.startMs;
    p.stopShown = false;
}

void showFileProgress(Console* console, uint64_t moved) {
    ProgressState& p = console->progress;
    if (!p.fileShown) return;
    uint64_t now = osMonotonicMs();
    FileProgressView file = {moved, p.size, now - p.startMs};
    // A stop just asked for is told at once, not at the next update.
    if (now - p.shownMs < UPDATE_PERIOD_MS && (p.stopShown || !stopPending(console, &file))) return;
    p.shownMs = now;
    TransferProgressView t;
    show(console, &file, transferView(p, now, moved, &t) ? &t : nullptr);
}

void endFileProgress(Console* console) {
    if (console->progress.fileShown) clearTransient(console);
    console->progress.fileShown = false;
    printHeldText(console);
}

void beginTransferProgress(Console* console, const TransferTotals* totals) {
    ProgressState& p = console->progress;
    p.totals = totals;
    p.transferStartMs = osMonotonicMs();
    p.expectedFiles = 0;
    p.expectedBytes = 0;
}

void expectTransfer(Console* console, long files, uint64_t bytes) {
    console->progress.expectedFiles = files;
    console->progress.expectedBytes = bytes;
}

void showTransferProgress(Console* console) {
    const ProgressState& p = console->progress;
    if (!p.totals || p.totals->filesCopied <= 0 || transientRoom(console) == 0) return;
    TransferProgressView t;
    if (transferView(p, osMonotonicMs(), 0, &t)) show(console, nullptr, &t);
}
