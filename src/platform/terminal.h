// Console services: the key-waiting test, sleep, beep, the terminal's width, a clock.
#pragma once

#include <cstdint>

// True when at least one byte can be read from standard input without blocking; end of
// input is no key. The byte is not consumed.
bool osKeyWaiting();
// While the receiver waits for keys: a terminal in the foreground goes to non-canonical,
// no-echo mode so that one key press counts. It is put back by osEndKeyMode, at exit, and
// when a signal such as Ctrl+C ends the process.
void osBeginKeyMode();
void osEndKeyMode();
// Puts the terminal back as osBeginKeyMode found it, when key mode is on; safe in a signal
// handler.
void osRestoreTerminal();
// Opens /dev/null on each of standard input, output and error that is closed, so that nothing
// opened later takes its number: a socket there would read as key presses.
void osKeepStandardStreamsOpen();
// Returns early once a stop signal has come (osStopSignal), also when it came before.
void osSleep(uint32_t milliseconds);

// A channel on which another thread ends a wait at once.
struct WakeChannel {
    int readFd;  // -1 when none could be had: the waits then only time out
    int writeFd;
};
void osOpenWakeChannel(WakeChannel* channel);
void osCloseWakeChannel(WakeChannel* channel);
// Safe on any thread and in a signal handler.
void osWake(const WakeChannel* channel);
// Returns after milliseconds, or sooner when a key is waiting on standard input, the channel
// was woken, or a stop signal came. End of input is no key and does not end the wait.
void osWaitForKeyOrWake(const WakeChannel* channel, uint32_t milliseconds);
// The BEL character to the controlling terminal, when there is one; never into redirected
// output.
void osBeep(unsigned hertz, unsigned milliseconds);
bool osStdoutIsTerminal();
// A reader of standard output that went away, or a peer that closed its end, makes a write fail
// instead of ending the process; the program has no use for SIGPIPE.
void osIgnoreBrokenPipes();
// The width of the terminal on standard output; 80 when it does not say.
int osTerminalColumns();
// Milliseconds of a clock that only moves forward.
uint64_t osMonotonicMs();
