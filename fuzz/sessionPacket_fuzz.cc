// Session service bytes as a peer may send them: the packet decoders, with a SESSION REQUEST
// that decodes re-encoded to the same bytes, and the same bytes as a stream that the session
// reader takes apart into messages.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "nbt/session.h"
#include "nbt/sessionPacket.h"
#include "netbios/ncb.h"

namespace {

void checkPacket(const uint8_t* data, size_t size) {
    SessionHeader h;
    if (decodeSessionHeader(data, size, &h) != WIRE_OK) return;
    if (h.length > SESSION_LENGTH_MAX) abort();
    const uint8_t* trailer = data + SESSION_HEADER_SIZE;
    size_t left = size - SESSION_HEADER_SIZE;
    if (h.type == SESSION_RETARGET) {
        Retarget t;
        decodeRetarget(trailer, left, &t);
    }
    if (h.type != SESSION_REQUEST || h.length != left) return;
    uint8_t called[NB_NAME_SIZE], calling[NB_NAME_SIZE];
    char scope[NB_SCOPE_SIZE];
    if (decodeSessionRequest(trailer, left, called, calling, scope) != WIRE_OK) return;
    uint8_t out[SESSION_HEADER_SIZE + SESSION_REQUEST_TRAILER_MAX];
    size_t used = 0;
    if (encodeSessionRequest(called, calling, scope, out, sizeof out, &used) != WIRE_OK) abort();
    if (used != size || memcmp(out, data, size) != 0) abort();
}

// The first byte picks the RECEIVE buffer's size, so that frames larger than it come in parts.
void checkStream(const uint8_t* data, size_t size) {
    if (size < 1) return;
    uint16_t capacity = uint16_t(data[0] + 1);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) abort();
    // The whole input fits the socket's buffer, and its end reads as the peer's close.
    if (write(fds[1], data + 1, size - 1) != ssize_t(size - 1)) abort();
    close(fds[1]);
    static SessionTable table;
    table.limit = 1;
    uint8_t lsn = 0;
    if (reserveSession(&table, &lsn) != NRC_GOOD) abort();
    openSession(&table, lsn, fds[0], {0, false}, 0);
    static uint8_t buffer[256];
    size_t delivered = 0;
    for (;;) {
        uint16_t length = 0;
        uint8_t rc = receiveMessage(&table, lsn, buffer, capacity, &length);
        if (length > capacity) abort();
        delivered += length;
        if (rc != NRC_GOOD && rc != NRC_INCOMPLETE) {
            // An ended session stays ended.
            if (receiveMessage(&table, lsn, buffer, capacity, &length) != rc) abort();
            break;
        }
    }
    if (delivered > size) abort();
    hangUpSession(&table, lsn);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkPacket(data, size);
    checkStream(data, size);
    return 0;
}
