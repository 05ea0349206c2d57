// Messages of a session, formatted and handed to its output.
#include "report/sessionOutput.h"

#include <cstdarg>
#include <cstdio>

#include "platform/stopSignals.h"
#include "protocol/statusText.h"

void say(const SessionOutput& out, int kind, const char* format, ...) {
    char text[MESSAGE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    // A text that fills the buffer is cut, yet still ends in a zero byte, so message gets a proper
    // string.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    out.message(out.context, kind, text);
}

void sayFailure(const SessionOutput& out, int status, unsigned returnCode) {
    // The mask keeps the code to two hex digits: 0x1FF shows as RC=xFF.
    say(out, KIND_ERROR, "%s RC=x%02X", statusText(status), returnCode & 0xFF);
}

void sayStopped(const SessionOutput& out) {
    say(out, KIND_PLAIN, "\nStopped by %s.", osSignalName(osStopSignal()));
}
