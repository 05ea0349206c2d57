// Console services: the key-waiting test with its terminal mode, sleep, beep, width, clock.
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include "platform/stopSignals.h"

bool osKeyWaiting() {
    struct pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return false;
    // Readable also means end of input, which is no key: look for a byte without taking it.
    int n = 0;
    if (ioctl(0, FIONREAD, &n) == 0) return n > 0;
    char c;
    return recv(0, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
}

// The terminal as it was before osBeginKeyMode, for the restorers below, which include a
// signal handler: only async-signal-safe calls touch it after it is saved.
static struct termios savedTerminal;
static volatile sig_atomic_t keyModeActive = 0;
static const int RESTORING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
static struct sigaction previousActions[std::size(RESTORING_SIGNALS)];

void osRestoreTerminal() {
    if (!keyModeActive) return;
    keyModeActive = 0;
    // A process moved to the background meanwhile would be stopped by SIGTTOU here.
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    tcsetattr(0, TCSANOW, &savedTerminal);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

static void restoreAndReraise(int sig) {
    osRestoreTerminal();
    signal(sig, SIG_DFL);
    sigset_t self;
    sigemptyset(&self);
    sigaddset(&self, sig);
    sigprocmask(SIG_UNBLOCK, &self, nullptr);
    raise(sig);
}

void osBeginKeyMode() {
    if (keyModeActive || !isatty(0) || tcgetpgrp(0) != getpgrp()) return;
    struct termios raw;
    if (tcgetattr(0, &savedTerminal) != 0) return;
    raw = savedTerminal;
    raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    static bool exitHookSet = false;
    if (!exitHookSet) exitHookSet = atexit(osRestoreTerminal) == 0;
    osRestoreTerminalAtSecondStop(osRestoreTerminal);
    struct sigaction action = {};
    action.sa_handler = restoreAndReraise;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(RESTORING_SIGNALS); ++i) {
        sigaction(RESTORING_SIGNALS[i], nullptr, &previousActions[i]);
        // A signal the process was told to ignore stays ignored, and a stop signal that is
        // caught ends the wait instead of the process.
        if (previousActions[i].sa_handler == SIG_DFL)
            sigaction(RESTORING_SIGNALS[i], &action, nullptr);
    }
    keyModeActive = 1;
    if (tcsetattr(0, TCSANOW, &raw) != 0) osEndKeyMode();
}

void osEndKeyMode() {
    if (!keyModeActive) return;
    osRestoreTerminal();
    for (size_t i = 0; i < std::size(RESTORING_SIGNALS); ++i)
        sigaction(RESTORING_SIGNALS[i], &previousActions[i], nullptr);
}

void osKeepStandardStreamsOpen() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is fd itself, since it is closed.
        int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) close(null);
    }
}

void osSleep(uint32_t milliseconds) {
    // A signal may land on another thread and leave this one asleep: look at the note in
    // slices.
    constexpr uint64_t SLICE_MS = 100;
    uint64_t end = osMonotonicMs() + milliseconds;
    for (uint64_t now = osMonotonicMs(); now < end && osStopSignal() == 0; now = osMonotonicMs()) {
        uint64_t slice = end - now < SLICE_MS ? end - now : SLICE_MS;
        struct timespec pause = {0, long(slice) * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

void osOpenWakeChannel(WakeChannel* channel) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        *channel = WakeChannel{-1, -1};
        return;
    }
    *channel = WakeChannel{fds[0], fds[1]};
}

void osCloseWakeChannel(WakeChannel* channel) {
    if (channel->readFd >= 0) close(channel->readFd);
    if (channel->writeFd >= 0) close(channel->writeFd);
    *channel = WakeChannel{-1, -1};
}

void osWake(const WakeChannel* channel) {
    if (channel->writeFd < 0) return;
    char byte = 1;
    ssize_t ignored = write(channel->writeFd, &byte, 1);  // a full pipe is woken already
    (void)ignored;
}

void osWaitForKeyOrWake(const WakeChannel* channel, uint32_t milliseconds) {
    // Slices, as in osSleep: a stop signal may land on another thread.
    constexpr uint64_t SLICE_MS = 100;
    uint64_t end = osMonotonicMs() + milliseconds;
    bool input = true;  // standard input may yet bring a key
    for (uint64_t now = osMonotonicMs(); now < end && osStopSignal() == 0; now = osMonotonicMs()) {
        struct pollfd p[2] = {{channel->readFd, POLLIN, 0}, {input ? 0 : -1, POLLIN, 0}};
        int slice = int(end - now < SLICE_MS ? end - now : SLICE_MS);
        if (poll(p, 2, slice) <= 0) continue;
        if (p[0].revents & POLLIN) {
            char drained[64];
            while (read(channel->readFd, drained, sizeof drained) > 0) {
            }
            return;
        }
        if (p[1].revents) {
            if (osKeyWaiting()) return;
            input = false;  // readable without a byte: its end, which never changes
        }
    }
}

void osBeep(unsigned, unsigned) {
    int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return;
    ssize_t ignored = write(tty, "\a", 1);
    (void)ignored;
    close(tty);
}

bool osStdoutIsTerminal() {
    return isatty(1) == 1;
}

void osIgnoreBrokenPipes() {
    signal(SIGPIPE, SIG_IGN);
}

int osTerminalColumns() {
    struct winsize size = {};
    if (ioctl(1, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

uint64_t osMonotonicMs() {
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}
