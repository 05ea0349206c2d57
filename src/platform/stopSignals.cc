// The stop signals: noted by a handler, looked at by the sessions between messages and files.
#include "platform/stopSignals.h"

#include <atomic>
#include <csignal>

namespace {

// Written by the handler on whichever thread the signal lands, read by the sessions' thread; a
// lock-free atomic is safe in a handler.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

const int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// Whoever changed the terminal puts it back here, before a second signal ends the process.
std::atomic<void (*)()> restoreTerminal{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free);

void onStopSignal(int signal) {
    int none = 0;
    if (stopSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed)) return;
    // Asked twice: whoever sent it will not wait for the file in progress.
    if (void (*restore)() = restoreTerminal.load(std::memory_order_relaxed)) restore();
    struct sigaction original = {};
    original.sa_handler = SIG_DFL;
    sigaction(signal, &original, nullptr);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, signal);
    pthread_sigmask(SIG_UNBLOCK, &self, nullptr);
    raise(signal);
}

}  // namespace

void osCatchStopSignals() {
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    // Interrupted calls go on as if nothing had happened: only the sessions act on the note.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : STOP_SIGNALS) sigaddset(&action.sa_mask, s);
    for (int s : STOP_SIGNALS) {
        struct sigaction current = {};
        if (sigaction(s, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

int osStopSignal() {
    return stopSignal.load(std::memory_order_relaxed);
}

const char* osSignalName(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

void osRestoreTerminalAtSecondStop(void (*restore)()) {
    restoreTerminal.store(restore, std::memory_order_relaxed);
}
