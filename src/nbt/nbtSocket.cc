// Socket set-up for the NetBIOS service.
#include "nbt/nbtSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

// A peer that vanished without closing is noticed within two minutes even on a session that
// never times out: an idle session carries a KEEP ALIVE every 30 s (see session.cc); data
// that stays unacknowledged for 60 s, or an idle connection whose probes (after 30 s, every
// 10 s, 3 of them) go unanswered, ends the connection with ETIMEDOUT.
constexpr int TCP_KEEPALIVE_IDLE_S = 30;
constexpr int TCP_KEEPALIVE_INTERVAL_S = 10;
constexpr int TCP_KEEPALIVE_PROBES = 3;
constexpr unsigned TCP_UNACKED_LIMIT_MS = 60000;
constexpr int LISTEN_BACKLOG = 8;

sockaddr_in socketAddress(uint32_t address, uint16_t port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

// The errno value is taken at once, so a caller may close the descriptor afterwards without losing
// the cause.
int bindTo(int fd, uint32_t address, uint16_t port) {
    sockaddr_in a = socketAddress(address, port);
    return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
}

void setFlag(int fd, int level, int option, int value) {
    setsockopt(fd, level, option, &value, sizeof value);
}

// units counts half seconds: 5 gives 2 s and 500000 us. 0 gives a zero timeval, which the socket
// takes as no time-out.
void setTimeout(int fd, int option, uint8_t units) {
    timeval tv = {units / 2, (units % 2) * 500000};
    setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

// The old descriptor is closed first, so newFd must not be the one already held. An empty holder
// has -1 and closes nothing.
void Socket::reset(int newFd) {
    if (fd >= 0) close(fd);
    fd = newFd;
}

uint64_t monotonicMs() {
    return monotonicUs() / 1000;
}

// The monotonic clock does not jump when the wall clock is set, so differences and deadlines stay
// valid. Seconds are widened to 64 bits before they are multiplied.
uint64_t monotonicUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
}

// *fd is written only on success, and the caller then owns the descriptor; on failure it is closed
// here.
int openUdpSocket(uint32_t address, uint16_t port, bool reuse, bool broadcast, int* fd) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return errno;
    // Has to come before the bind, which is where the option is looked at.
    if (reuse) setFlag(s, SOL_SOCKET, SO_REUSEADDR, 1);
    if (broadcast) setFlag(s, SOL_SOCKET, SO_BROADCAST, 1);
    int rc = bindTo(s, address, port);
    if (rc != 0) {
        close(s);
        return rc;
    }
    *fd = s;
    return 0;
}

int openListener(uint32_t address, uint16_t port, int* fd) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return errno;
    // Lets a new receiver take the port while connections of an old one linger in TIME_WAIT;
    // a live listener on the same address still refuses the bind.
    setFlag(s, SOL_SOCKET, SO_REUSEADDR, 1);
    int rc = bindTo(s, address, port);
    if (rc == 0 && listen(s, LISTEN_BACKLOG) != 0) rc = errno;
    if (rc != 0) {
        close(s);
        return rc;
    }
    *fd = s;
    return 0;
}

// The socket starts non-blocking so that poll, not the kernel's own connect time-out, bounds the
// wait. Binding to port 0 fixes the source address and leaves the port to the kernel.
int connectTcp(uint32_t own, uint32_t address, uint16_t port, int timeoutMs, int* fd) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return errno;
    int rc = bindTo(s, own, 0);
    sockaddr_in to = socketAddress(address, port);
    if (rc == 0 && connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        rc = errno;
        if (rc == EINPROGRESS) {
            pollfd p = {s, POLLOUT, 0};
            int ready;
            do {
                ready = poll(&p, 1, timeoutMs);
            } while (ready < 0 && errno == EINTR);
            // POLLOUT also reports a connect that failed, so the outcome is read from SO_ERROR
            // straight into rc: 0 when connected, otherwise a value such as ECONNREFUSED.
            socklen_t len = sizeof rc;
            if (ready == 0)
                rc = ETIMEDOUT;
            else if (ready < 0 || getsockopt(s, SOL_SOCKET, SO_ERROR, &rc, &len) != 0)
                rc = errno;
        }
    }
    // The reads and writes of a session take EAGAIN as a time-out that ran out; on a socket left
    // non-blocking it would come at once.
    if (rc == 0 && fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK) != 0) rc = errno;
    if (rc != 0) {
        close(s);
        return rc;
    }
    *fd = s;
    return 0;
}

void setSessionOptions(int fd, uint8_t rto, uint8_t sto) {
    setFlag(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    setFlag(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    setFlag(fd, IPPROTO_TCP, TCP_KEEPIDLE, TCP_KEEPALIVE_IDLE_S);
    setFlag(fd, IPPROTO_TCP, TCP_KEEPINTVL, TCP_KEEPALIVE_INTERVAL_S);
    setFlag(fd, IPPROTO_TCP, TCP_KEEPCNT, TCP_KEEPALIVE_PROBES);
    unsigned limit = TCP_UNACKED_LIMIT_MS;
    // This limit is in milliseconds, while the keep-alive values above are in seconds.
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit);
    setTimeout(fd, SO_RCVTIMEO, rto);
    setTimeout(fd, SO_SNDTIMEO, sto);
}

int sendDatagram(int fd, const void* data, size_t len, uint32_t address, uint16_t port) {
    sockaddr_in to = socketAddress(address, port);
    ssize_t sent = sendto(fd, data, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return sent == ssize_t(len) ? 0 : errno;
}

// After false, part of the data may already be out. A closed peer shows as an error rather than
// SIGPIPE, and n of 0 succeeds without a call.
bool sendAll(int fd, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        ssize_t sent = send(fd, p, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        p += sent;
        n -= size_t(sent);
    }
    return true;
}

bool recvAll(int fd, void* data, size_t n) {
    uint8_t* p = static_cast<uint8_t*>(data);
    while (n > 0) {
        // Even with MSG_WAITALL a signal or time-out can cut the read short, so the loop asks for
        // the rest: 1 of 4 bytes leaves 3 to read at p + 1. A return of 0 means the peer closed.
        ssize_t got = recv(fd, p, n, MSG_WAITALL);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

// Replaces both time-outs set by setSessionOptions. 1500 becomes 1 s and 500000 us; 0 removes the
// limit.
void setWaitLimit(int fd, int milliseconds) {
    timeval tv = {milliseconds / 1000, (milliseconds % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}
