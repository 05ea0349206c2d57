// A second NetBIOS node for the tests: reads one command per line on standard input, issues it
// through the nb routines and prints one line with the outcome.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netbios/commands.h"
#include "peerPattern.h"

namespace {

constexpr int LINE_SIZE = 256;
constexpr int WAIT_STEP_MS = 10;
constexpr int WAIT_MS = 60000;
constexpr size_t BUFFER_SIZE = 65536;

NCB listenNcb;
uint8_t buffer[BUFFER_SIZE];

void reply(const char* format, ...) __attribute__((format(printf, 1, 2)));
void reply(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    fflush(stdout);
}

// The name as text, zero bytes cut off (a 16-character name has none).
void nameText(const uint8_t* field, char out[NCB_NAME_SIZE + 1]) {
    memcpy(out, field, NCB_NAME_SIZE);
    out[NCB_NAME_SIZE] = '\0';
}

void run(char* line) {
    char* words[4] = {};
    int n = 0;
    for (char* w = strtok(line, " \n"); w != nullptr && n < 4; w = strtok(nullptr, " \n"))
        words[n++] = w;
    if (n == 0) return;
    const char* cmd = words[0];
    auto num = [&](int i) { return i < n ? atoi(words[i]) : 0; };
    auto text = [&](int i) { return i < n ? words[i] : ""; };
    if (strcmp(cmd, "reset") == 0) {
        reply("rc=%02X", nbReset(0, uint8_t(num(1)), uint8_t(num(2))));
    } else if (strcmp(cmd, "add") == 0) {
        reply("rc=%02X", nbAddName(0, text(1)));
    } else if (strcmp(cmd, "delete") == 0) {
        reply("rc=%02X", nbDeleteName(0, text(1)));
    } else if (strcmp(cmd, "call") == 0) {
        uint8_t lsn = 0;
        uint8_t rc = nbCall(0, text(1), text(2), &lsn);
        reply("rc=%02X lsn=%d", rc, lsn);
    } else if (strcmp(cmd, "listen") == 0) {
        reply("rc=%02X", nbListenNoWait(0, text(1), text(2), &listenNcb));
    } else if (strcmp(cmd, "state") == 0) {
        reply("rc=%02X", ncbLoadRetcode(&listenNcb));
    } else if (strcmp(cmd, "wait") == 0) {
        for (int waited = 0; ncbLoadRetcode(&listenNcb) == NRC_PENDING && waited < WAIT_MS;
             waited += WAIT_STEP_MS)
            usleep(WAIT_STEP_MS * 1000);
        char caller[NCB_NAME_SIZE + 1];
        nameText(listenNcb.ncb_callname, caller);
        reply("rc=%02X lsn=%d caller=%s", ncbLoadRetcode(&listenNcb), listenNcb.ncb_lsn, caller);
    } else if (strcmp(cmd, "cancel") == 0) {
        reply("rc=%02X", nbCancel(0, &listenNcb));
    } else if (strcmp(cmd, "send") == 0) {
        // send LSN LENGTH SEED
        uint16_t length = uint16_t(num(2));
        fillPattern(buffer, length, uint8_t(num(3)), 0);
        reply("rc=%02X", nbSend(0, uint8_t(num(1)), buffer, length));
    } else if (strcmp(cmd, "recv") == 0) {
        // recv LSN CAPACITY SEED: ok=1 when the bytes are the sender's pattern from offset 0
        uint16_t length = 0;
        uint8_t rc = nbReceive(0, uint8_t(num(1)), buffer, uint16_t(num(2)), &length);
        reply("rc=%02X len=%u ok=%d", rc, length,
              matchesPattern(buffer, length, uint8_t(num(3)), 0) ? 1 : 0);
    } else if (strcmp(cmd, "hangup") == 0) {
        reply("rc=%02X", nbHangUp(0, uint8_t(num(1))));
    } else if (strcmp(cmd, "quit") == 0) {
        reply("bye");
        exit(0);  // as the program ends: the service thread must stop cleanly at exit
    } else {
        reply("unknown");
    }
}

}  // namespace

int main() {
    char line[LINE_SIZE];
    while (fgets(line, sizeof line, stdin) != nullptr) run(line);
    return 0;
}
