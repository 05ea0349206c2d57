// A NetBIOS workstation inside the test process, to play the peer of the built program.
#include "support/station.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "netbios/commands.h"

// Lets a test act as one end of a session through the nb routines on LANA 0. startStation comes
// first: it writes the settings of workstation n into this process's own environment, then resets
// the adapter and adds the name. listenFor then yields the session number that receiveMessage and
// sendMessage take. controlMessage builds a header to send, and fieldOf reads one field out of
// received bytes.
bool startStation(const TestNet& net, int n, const char* name) {
    for (const std::string& e : net.env("TEST", n)) {
        size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    return nbReset(0, 2, 4) == 0 && nbAddName(0, name) == 0;
}

// Checks the return code every 10 ms and cancels the LISTEN at the time limit. Any failure gives
// 0. The caller's name comes back with all its 16 bytes, padding included.
uint8_t listenFor(const char* localName, const char* remoteName, int timeoutMs,
                  std::string* caller) {
    static NCB listen;  // stays in place while the LISTEN is pending, also after a time-out
    if (nbListenNoWait(0, localName, remoteName, &listen) != NRC_PENDING) return 0;
    for (int waited = 0; ncbLoadRetcode(&listen) == NRC_PENDING; waited += 10) {
        if (waited >= timeoutMs) {
            nbCancel(0, &listen);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ncbLoadRetcode(&listen) != 0) return 0;
    if (caller) *caller = std::string(reinterpret_cast<char*>(listen.ncb_callname), 16);
    return listen.ncb_lsn;
}

// The buffer holds the largest length a uint16_t can tell. When rc is not 0, bytes is empty.
Message receiveMessage(uint8_t session) {
    static uint8_t buffer[65535];
    uint16_t length = 0;
    uint8_t rc = nbReceive(0, session, buffer, sizeof buffer, &length);
    return {rc, std::string(reinterpret_cast<char*>(buffer), rc == 0 ? length : 0)};
}

// The length is passed as 16 bits, so bytes must not exceed 65535.
uint8_t sendMessage(uint8_t session, const std::string& bytes) {
    return nbSend(0, session, bytes.data(), uint16_t(bytes.size()));
}

namespace {

void put(std::string* m, size_t offset, size_t width, const std::string& text) {
    // Texts as long as their field go in without a terminating zero, as a hostile peer sends.
    memcpy(m->data() + offset, text.data(), std::min(width, text.size()));
    if (text.size() < width) (*m)[offset + text.size()] = '\0';
}

}  // namespace

// Fields lie end to end from 0 to 374 and the rest stays zero. The default code "001" fills bytes
// 20 to 22, with its zero at 23.
std::string controlMessage(const HeaderSpec& h) {
    std::string m(20000, '\0');
    put(&m, 0, 20, h.signature);
    put(&m, 20, 5, h.code);
    put(&m, 25, 15, h.fileName);
    put(&m, 40, 255, h.subdirectory);
    put(&m, 295, 10, h.fileSize);
    put(&m, 305, 10, h.day);
    put(&m, 315, 10, h.month);
    put(&m, 325, 10, h.year);
    put(&m, 335, 10, h.hour);
    put(&m, 345, 10, h.minute);
    put(&m, 355, 10, h.twoSeconds);
    put(&m, 365, 10, h.attributes);
    return m;
}

// Stops at the first zero, the field's width or the message's end, so a field without a terminator
// or a short message is read within bounds.
std::string fieldOf(const std::string& message, size_t offset, size_t width) {
    if (message.size() < offset) return "";
    const char* p = message.data() + offset;
    return std::string(p, strnlen(p, std::min(width, message.size() - offset)));
}
