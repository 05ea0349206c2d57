// CALL, and the answer to a SESSION REQUEST.
#include "nbt/sessionSetup.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "nbt/nameService.h"

namespace {

// Opens sessions from both ends. The calling side checks its own name, resolves the called one,
// reserves a session number and only then connects and exchanges the SESSION REQUEST, following
// one retarget. The answering side matches a decoded request to a pending LISTEN, reserves a
// number, sends the positive response and completes the LISTEN's NCB. On both sides a reserved
// number must end in either openSession or releaseSession, or it stays taken.
enum Answer { ANSWER_POSITIVE, ANSWER_RETARGET, ANSWER_REFUSED };

// Sends the SESSION REQUEST on fd and reads the answer.
Answer requestSession(Adapter* a, int fd, const NCB* ncb, Retarget* to) {
    uint8_t packet[SESSION_HEADER_SIZE + SESSION_REQUEST_TRAILER_MAX];
    size_t used;
    if (encodeSessionRequest(ncb->ncb_callname, ncb->ncb_name, a->config.scope, packet,
                             sizeof packet, &used) != WIRE_OK ||
        !sendAll(fd, packet, used))
        return ANSWER_REFUSED;
    SessionHeader h;
    uint8_t trailer[6];
    // The length is checked against the six-byte trailer before anything is read into it, because
    // a SESSION MESSAGE header may announce up to 0x1FFFF bytes. A short frame of an unexpected
    // type is read and then counts as a refusal.
    if (!recvAll(fd, packet, SESSION_HEADER_SIZE) ||
        decodeSessionHeader(packet, SESSION_HEADER_SIZE, &h) != WIRE_OK ||
        h.length > sizeof trailer || !recvAll(fd, trailer, h.length))
        return ANSWER_REFUSED;
    if (h.type == SESSION_POSITIVE) return ANSWER_POSITIVE;
    if (h.type == SESSION_RETARGET && decodeRetarget(trailer, h.length, to) == WIRE_OK)
        return ANSWER_RETARGET;
    return ANSWER_REFUSED;
}

// Connects to the resolved node and follows one RETARGET; the open socket or -1 with *rc.
int connectSession(Adapter* a, const NCB* ncb, uint32_t address, uint8_t* rc) {
    uint16_t port = a->config.sessionPort;
    // The first pass tries the resolved address, the second the address and port of a RETARGET. A
    // second RETARGET runs out of passes and ends as NRC_SESSION_REJECTED.
    for (int hop = 0; hop < 2; ++hop) {
        int fd;
        int err = connectTcp(a->config.address, address, port, HANDSHAKE_LIMIT_MS, &fd);
        if (err != 0) {
            *rc = err == ECONNREFUSED ? NRC_SESSION_REJECTED : NRC_NO_ANSWER;
            return -1;
        }
        setWaitLimit(fd, HANDSHAKE_LIMIT_MS);
        Retarget to;
        Answer answer = requestSession(a, fd, ncb, &to);
        if (answer == ANSWER_POSITIVE) return fd;
        // Every answer but a positive one gives up this socket; a retarget needs a new connection.
        close(fd);
        if (answer == ANSWER_REFUSED) break;
        address = to.address;
        port = to.port;
    }
    *rc = NRC_SESSION_REJECTED;
    return -1;
}

// A LISTEN without a receive time-out of its own still does not wait for ever on a caller
// that stays silent: the service's limit ends such a session.
ReceiveLimit listeningLimit(const Adapter* a, const NCB* ncb) {
    // The NCB counts in 500 ms units, so an ncb_rto of 40 gives 20000 ms, and running out of it
    // leaves the session open.
    if (ncb->ncb_rto != 0) return {ncb->ncb_rto * TIMEOUT_UNIT_MS, false};
    return {a->config.receiveLimitMs, true};
}

void refuse(int fd, uint8_t code) {
    uint8_t packet[SESSION_HEADER_SIZE + 1];
    encodeNegativeResponse(code, packet);
    sendAll(fd, packet, sizeof packet);
    close(fd);
}

}  // namespace

uint8_t callSession(Adapter* a, NCB* ncb) {
    {
        // The adapter's lock covers only the name check, so it is not held during the connection
        // attempts, which can last seconds.
        std::lock_guard<std::mutex> g(a->lock);
        if (!ownsName(a->names, ncb->ncb_name)) return NRC_NAME_NOT_FOUND;
    }
    uint32_t address;
    uint8_t rc = queryName(a, ncb->ncb_callname, &address);
    if (rc != NRC_GOOD) return rc;
    uint8_t lsn;
    // Reserving before connecting means a full table fails without troubling the called node.
    rc = reserveSession(&a->sessions, &lsn);
    if (rc != NRC_GOOD) return rc;
    int fd = connectSession(a, ncb, address, &rc);
    if (fd < 0) {
        releaseSession(&a->sessions, lsn);
        return rc;
    }
    setSessionOptions(fd, ncb->ncb_rto, ncb->ncb_sto);
    // With an ncb_rto of 0 the limit is 0, so a RECEIVE on a called session may wait without end,
    // unlike one opened by a LISTEN.
    openSession(&a->sessions, lsn, fd, {ncb->ncb_rto * TIMEOUT_UNIT_MS, false}, monotonicMs());
    ncb->ncb_lsn = lsn;
    return NRC_GOOD;
}

void answerSessionRequest(Adapter* a, int fd, const uint8_t* trailer, size_t len) {
    uint8_t called[NB_NAME_SIZE], calling[NB_NAME_SIZE];
    char scope[NB_SCOPE_SIZE];
    if (decodeSessionRequest(trailer, len, called, calling, scope) != WIRE_OK) {
        refuse(fd, REFUSE_UNSPECIFIED);
        return;
    }
    if (strcasecmp(scope, a->config.scope) != 0) {
        refuse(fd, REFUSE_CALLED_NOT_PRESENT);
        return;
    }
    // Held to the end, so that index i keeps pointing at the same pending LISTEN until it is
    // removed.
    std::lock_guard<std::mutex> g(a->lock);
    uint8_t refusal;
    int i = matchSessionRequest(a->names, a->listens, called, calling, &refusal);
    uint8_t lsn;
    // A number is taken only for a request that matched; when none is free, the match is turned
    // into a refusal.
    if (i >= 0 && reserveSession(&a->sessions, &lsn) != NRC_GOOD) {
        i = -1;
        refusal = REFUSE_INSUFFICIENT_RESOURCES;
    }
    if (i < 0) {
        refuse(fd, refusal);  // the LISTENs stay pending
        return;
    }
    // Copied because removeListen takes the entry out of the list before completeListen needs it.
    PendingListen completed = a->listens.items[i];
    NCB* ncb = completed.ncb;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    setSessionOptions(fd, ncb->ncb_rto, ncb->ncb_sto);
    uint8_t positive[SESSION_HEADER_SIZE];
    encodeSessionHeader(SESSION_POSITIVE, 0, positive);
    // A fresh connection takes four bytes at once, so the service thread does not wait here.
    if (send(fd, positive, sizeof positive, MSG_DONTWAIT | MSG_NOSIGNAL) != sizeof positive) {
        // A failed or partial send drops only this connection: the LISTEN has not been removed and
        // can still match another caller.
        releaseSession(&a->sessions, lsn);
        close(fd);
        return;
    }
    // The session is opened and the result fields are filled before completeListen, since the
    // program may use them as soon as it sees the return code.
    openSession(&a->sessions, lsn, fd, listeningLimit(a, ncb), monotonicMs());
    ncb->ncb_lsn = lsn;
    memcpy(ncb->ncb_callname, calling, NB_NAME_SIZE);
    removeListen(&a->listens, ncb);
    completeListen(completed, NRC_GOOD);
}
