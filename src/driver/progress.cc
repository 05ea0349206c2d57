// Progress of one file's data on the terminal.
#include "driver/progress.h"

#include <cstdio>
#include <cstring>

#include "driver/console.h"
#include "platform/terminal.h"

namespace {

// Often enough to watch, rarely enough not to cost anything; a file that moves in less than
// this never shows any.
constexpr uint64_t UPDATE_PERIOD_MS = 250;

bool active = false;
uint64_t size = 0;
uint64_t startMs = 0;
uint64_t shownMs = 0;

}  // namespace

void formatProgress(char* out, size_t cap, bool full, uint64_t moved, uint64_t fileSize,
                    uint64_t elapsedMs) {
    unsigned percent = fileSize ? unsigned(uint64_t(moved) * 100 / fileSize) : 100;
    double rate = elapsedMs ? double(moved) / 1000.0 / double(elapsedMs) : 0.0;  // MB/s
    if (full)
        snprintf(out, cap, "  %.1f of %.1f MB (%u%%) at %.1f MB/s", moved / 1e6, fileSize / 1e6,
                 percent, rate);
    else
        snprintf(out, cap, "  %u%% %.1f MB/s", percent, rate);
}

void beginFileProgress(uint64_t fileSize) {
    active = transientRoom() > 0;
    if (!active) return;
    size = fileSize;
    startMs = osMonotonicMs();
    shownMs = startMs;
}

void showFileProgress(uint64_t moved) {
    if (!active) return;
    uint64_t now = osMonotonicMs();
    if (now - shownMs < UPDATE_PERIOD_MS) return;
    shownMs = now;
    char text[96];
    formatProgress(text, sizeof text, true, moved, size, now - startMs);
    if (strlen(text) > size_t(transientRoom()))
        formatProgress(text, sizeof text, false, moved, size, now - startMs);
    showTransient(text);
}

void endFileProgress() {
    if (!active) return;
    active = false;
    clearTransient();
}
