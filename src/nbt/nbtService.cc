// The NetBIOS service: the commands, and the one thread that owns the name port and the
// session listener.
#include "nbt/nbtService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>

#include "nbt/adapter.h"
#include "nbt/nameService.h"
#include "nbt/sessionSetup.h"
#include "netbios/commands.h"
#include "netbios/ncbAddress.h"
#include "netbios/submitTarget.h"

namespace {

constexpr int DEFAULT_SESSIONS = 6;
constexpr int DEFAULT_COMMANDS = 12;
// Connections that may wait for their SESSION REQUEST at once. A caller sends it as soon as it
// is connected, so a connection that stays silent for long is none; when all are taken, the
// oldest makes room, so that idle connections cannot lock callers out.
constexpr int HANDSHAKE_MAX = 16;
constexpr uint64_t SESSION_REQUEST_WAIT_MS = 5000;
constexpr int TICK_MS = 1000;
constexpr size_t THREAD_STACK_SIZE = 256 * 1024;
constexpr int POLL_MAX = 1 + ADAPTER_COUNT * 4 + HANDSHAKE_MAX;

// A connection accepted by the listener whose SESSION REQUEST has not fully arrived.
struct Handshake {
    int fd = -1;
    Adapter* adapter = nullptr;
    uint64_t deadlineMs = 0;
    size_t have = 0;
    uint8_t bytes[SESSION_HEADER_SIZE + SESSION_REQUEST_TRAILER_MAX] = {};
};

struct Service {
    Adapter adapters[ADAPTER_COUNT];
    std::mutex resetLock;  // RESETs, and the start and stop of the thread
    pthread_t thread = {};
    bool running = false;
    Socket wake;  // an eventfd: stop, or a new listener to poll
    std::atomic<bool> stopping{false};
    std::mutex startLock;
    std::condition_variable started;
    bool startSeen = false;
    Handshake handshakes[HANDSHAKE_MAX];  // the service thread's own

    // The process ends with exit(): the thread is stopped and joined before the adapters
    // and their sockets go.
    ~Service();
};

Service service;

void wakeService() {
    uint64_t one = 1;
    if (write(service.wake.fd, &one, sizeof one) < 0) {
        // the counter is already non-zero: the thread wakes anyway
    }
}

void closeHandshake(Handshake* h) {
    if (h->fd >= 0) close(h->fd);
    h->fd = -1;
}

void continueHandshake(Handshake* h);

// A free slot, else the one of the connection that has waited longest.
Handshake* handshakeSlot() {
    Handshake* oldest = &service.handshakes[0];
    for (Handshake& h : service.handshakes) {
        if (h.fd < 0) return &h;
        if (h.deadlineMs < oldest->deadlineMs) oldest = &h;
    }
    closeHandshake(oldest);
    return oldest;
}

void acceptConnections(Adapter* a) {
    for (;;) {
        int fd = accept4(a->listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        Handshake* slot = handshakeSlot();
        slot->fd = fd;
        slot->adapter = a;
        slot->have = 0;
        slot->deadlineMs = monotonicMs() + SESSION_REQUEST_WAIT_MS;
        // A caller's request has often come with its connection.
        continueHandshake(slot);
    }
}

// Reads what has come of the SESSION REQUEST and answers it once whole.
void continueHandshake(Handshake* h) {
    for (;;) {
        size_t want = SESSION_HEADER_SIZE;
        if (h->have >= SESSION_HEADER_SIZE) {
            SessionHeader header;
            if (decodeSessionHeader(h->bytes, h->have, &header) != WIRE_OK ||
                header.type != SESSION_REQUEST) {
                closeHandshake(h);
                return;
            }
            want += header.length;
            if (h->have == want) {
                answerSessionRequest(h->adapter, h->fd, h->bytes + SESSION_HEADER_SIZE,
                                     header.length);
                h->fd = -1;
                return;
            }
        }
        ssize_t got = recv(h->fd, h->bytes + h->have, want - h->have, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (got <= 0) {
            closeHandshake(h);
            return;
        }
        h->have += size_t(got);
    }
}

void serviceLoop() {
    for (;;) {
        pollfd fds[POLL_MAX];
        Adapter* owner[POLL_MAX];
        int kind[POLL_MAX];  // 0 wake, 1 name socket, 2 listener, 3 refreshes, 4 + handshake
        int n = 0;
        fds[n] = {service.wake.fd, POLLIN, 0};
        owner[n] = nullptr;
        kind[n++] = 0;
        for (Adapter& a : service.adapters) {
            if (!a.ready) continue;
            for (int fd : {a.broadcastSocket.fd, a.unicastSocket.fd}) {
                fds[n] = {fd, POLLIN, 0};
                owner[n] = &a;
                kind[n++] = 1;
            }
            if (a.refreshSocket.fd >= 0) {
                fds[n] = {a.refreshSocket.fd, POLLIN, 0};
                owner[n] = &a;
                kind[n++] = 3;
            }
            std::lock_guard<std::mutex> g(a.lock);
            if (a.listener.fd >= 0) {
                fds[n] = {a.listener.fd, POLLIN, 0};
                owner[n] = &a;
                kind[n++] = 2;
            }
        }
        for (int i = 0; i < HANDSHAKE_MAX; ++i) {
            if (service.handshakes[i].fd < 0) continue;
            fds[n] = {service.handshakes[i].fd, POLLIN, 0};
            owner[n] = nullptr;
            kind[n++] = 4 + i;
        }
        poll(fds, nfds_t(n), TICK_MS);
        if (service.stopping.load()) return;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (kind[i] == 0) {
                uint64_t count;
                if (read(fds[i].fd, &count, sizeof count) < 0) {
                    // nothing to clear
                }
            } else if (kind[i] == 1) {
                serveNameSocket(owner[i], fds[i].fd);
            } else if (kind[i] == 2) {
                acceptConnections(owner[i]);
            } else if (kind[i] == 3) {
                readRefreshAnswers(owner[i]);
            } else {
                continueHandshake(&service.handshakes[kind[i] - 4]);
            }
        }
        uint64_t now = monotonicMs();
        for (Handshake& h : service.handshakes)
            if (h.fd >= 0 && now >= h.deadlineMs) closeHandshake(&h);
        for (Adapter& a : service.adapters) {
            if (!a.ready) continue;
            tickKeepAlives(&a.sessions, now);
            refreshNames(&a, now);
        }
    }
}

void* serviceThread(void*) {
    {
        std::lock_guard<std::mutex> g(service.startLock);
        service.startSeen = true;
    }
    service.started.notify_all();
    serviceLoop();
    return nullptr;
}

// Starts the thread and returns once it runs. Signals stay with the program's own thread.
bool startService() {
    if (service.wake.fd < 0) service.wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (service.wake.fd < 0) return false;
    service.stopping.store(false);
    service.startSeen = false;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, THREAD_STACK_SIZE);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int rc = pthread_create(&service.thread, &attr, serviceThread, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    std::unique_lock<std::mutex> g(service.startLock);
    service.started.wait(g, [] { return service.startSeen; });
    service.running = true;
    return true;
}

void stopService() {
    if (!service.running) return;
    service.stopping.store(true);
    wakeService();
    pthread_join(service.thread, nullptr);
    service.running = false;
    for (Handshake& h : service.handshakes) closeHandshake(&h);
}

// Ends everything the adapter holds; the thread is stopped. A RESET ends the pending LISTENs
// as cancelled; at process end their NCBs are left alone, since they may be gone already.
void tearDown(Adapter* a, bool endListens) {
    std::lock_guard<std::mutex> g(a->lock);
    for (int i = 0; endListens && i < a->listens.count; ++i)
        completeListen(a->listens.items[i], NRC_CANCELLED);
    a->listens.count = 0;
    a->names = NameTable{};
    closeAllSessions(&a->sessions);
    a->listener.reset();
    a->broadcastSocket.reset();
    a->unicastSocket.reset();
    a->requestSocket.reset();
    a->refreshSocket.reset();
    a->ready = false;
}

Service::~Service() {
    stopService();
    for (Adapter& a : adapters) tearDown(&a, false);
}

int clampRequest(uint8_t requested, int fallback, int most) {
    int n = requested == 0 ? fallback : requested;
    return n < most ? n : most;
}

uint8_t openAdapter(Adapter* a, const NCB* ncb) {
    if (loadNbtConfig(ncb->ncb_lana_num, &a->config) != CONFIG_OK) return NRC_INVALID_LANA;
    const NbtConfig& c = a->config;
    int fd;
    if (openUdpSocket(c.broadcast, c.namePort, true, false, &fd) != 0)
        return NRC_RESOURCES_UNAVAILABLE;
    a->broadcastSocket.reset(fd);
    if (openUdpSocket(c.address, c.namePort, true, false, &fd) != 0)
        return NRC_RESOURCES_UNAVAILABLE;
    a->unicastSocket.reset(fd);
    if (openUdpSocket(c.address, 0, false, true, &fd) != 0) return NRC_RESOURCES_UNAVAILABLE;
    a->requestSocket.reset(fd);
    sockaddr_in local = {};
    socklen_t len = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    a->requestPort = ntohs(local.sin_port);
    if (c.nodeType != NODE_B) {
        if (openUdpSocket(c.address, 0, false, false, &fd) != 0) return NRC_RESOURCES_UNAVAILABLE;
        a->refreshSocket.reset(fd);
    }
    a->nextTransaction.store(uint16_t(getpid() * 31 + monotonicMs()));
    std::lock_guard<std::mutex> g(a->lock);
    a->names.limit = clampRequest(ncb->ncb_callname[2], NAME_TABLE_MAX, NAME_TABLE_MAX);
    a->commandLimit = clampRequest(ncb->ncb_callname[1], DEFAULT_COMMANDS, LISTEN_MAX);
    std::lock_guard<std::mutex> s(a->sessions.lock);
    a->sessions.limit = clampRequest(ncb->ncb_callname[0], DEFAULT_SESSIONS, SESSION_MAX);
    a->ready = true;
    return NRC_GOOD;
}

uint8_t reset(Adapter* a, const NCB* ncb) {
    std::lock_guard<std::mutex> g(service.resetLock);
    stopService();
    tearDown(a, true);
    uint8_t rc = openAdapter(a, ncb);
    if (rc != NRC_GOOD) tearDown(a, true);
    bool anyReady = service.adapters[0].ready || service.adapters[1].ready;
    if (anyReady && !startService()) {
        for (Adapter& other : service.adapters) tearDown(&other, true);
        return NRC_RESOURCES_UNAVAILABLE;
    }
    return rc;
}

// The no-wait LISTEN: pending from here on until the service thread completes it.
uint8_t listen(Adapter* a, NCB* ncb) {
    bool opened = false;
    {
        std::lock_guard<std::mutex> g(a->lock);
        if (!a->ready || !ownsName(a->names, ncb->ncb_name)) return NRC_NAME_NOT_FOUND;
        if (a->listener.fd < 0) {
            int fd;
            if (openListener(a->config.address, a->config.sessionPort, &fd) != 0)
                return NRC_RESOURCES_UNAVAILABLE;
            a->listener.reset(fd);
            opened = true;
        }
        if (a->listens.count >= a->commandLimit) return NRC_NO_RESOURCE;
        // Pending before the service thread can see it, so its completion is never overwritten.
        // Its POST routine's handle lives only until this returns: it is resolved now.
        ncbStoreRetcode(ncb, NRC_PENDING);
        auto post = reinterpret_cast<NcbPost>(ncbAddressTarget(ncb->ncb_post));
        addListen(&a->listens, a->commandLimit, ncb, post);
    }
    if (opened) wakeService();
    return NRC_PENDING;
}

uint8_t cancel(const NCB* ncb) {
    NCB* target = static_cast<NCB*>(ncbAddressTarget(ncb->ncb_buffer));
    if (target == nullptr || target->ncb_lana_num >= ADAPTER_COUNT) return NRC_CANNOT_CANCEL;
    Adapter* a = &service.adapters[target->ncb_lana_num];
    std::lock_guard<std::mutex> g(a->lock);
    PendingListen pending = {};
    for (int i = 0; i < a->listens.count; ++i)
        if (a->listens.items[i].ncb == target) pending = a->listens.items[i];
    if (!removeListen(&a->listens, target)) return NRC_CANNOT_CANCEL;
    completeListen(pending, NRC_CANCELLED);
    return NRC_GOOD;
}

uint8_t addName(Adapter* a, const NCB* ncb) {
    if (!a->ready) return NRC_INVALID_LANA;
    return registerName(a, ncb->ncb_name);
}

uint8_t transfer(Adapter* a, NCB* ncb) {
    void* buffer = ncbAddressTarget(ncb->ncb_buffer);
    if (buffer == nullptr && ncb->ncb_length > 0) return NRC_BUFFER_LENGTH;
    // A SEND without wait is done at once all the same, but may go out with the next ones.
    if ((ncb->ncb_command & 0x7F) == NCB_SEND)
        return sendMessage(&a->sessions, ncb->ncb_lsn, buffer, ncb->ncb_length,
                           (ncb->ncb_command & NCB_NO_WAIT) != 0);
    uint16_t got;
    uint8_t rc = receiveMessage(&a->sessions, ncb->ncb_lsn, buffer, ncb->ncb_length, &got);
    ncb->ncb_length = got;
    return rc;
}

uint8_t execute(NCB* ncb) {
    if (ncb->ncb_lana_num >= ADAPTER_COUNT) return NRC_INVALID_LANA;
    Adapter* a = &service.adapters[ncb->ncb_lana_num];
    switch (ncb->ncb_command & 0x7F) {
        case NCB_RESET:
            return reset(a, ncb);
        case NCB_ADD_NAME:
            return addName(a, ncb);
        case NCB_DELETE_NAME:
            return releaseName(a, ncb->ncb_name);
        case NCB_CALL:
            return callSession(a, ncb);
        case NCB_CANCEL:
            return cancel(ncb);
        case NCB_SEND:
        case NCB_RECEIVE:
            return transfer(a, ncb);
        case NCB_HANG_UP:
            return hangUpSession(&a->sessions, ncb->ncb_lsn);
        default:
            return NRC_INVALID_COMMAND;
    }
}

}  // namespace

// Neither the real-mode interrupt nor a protected-mode entry point exists here: every command
// goes to the NetBIOS-over-TCP/IP service of this process.
SubmitTarget nbSubmitTarget = nbtSubmit;

uint8_t nbtSubmit(NCB* ncb) {
    if (ncb->ncb_command == (NCB_LISTEN | NCB_NO_WAIT) && ncb->ncb_lana_num < ADAPTER_COUNT) {
        uint8_t rc = listen(&service.adapters[ncb->ncb_lana_num], ncb);
        if (rc == NRC_PENDING) return ncbLoadRetcode(ncb);
        ncbStoreRetcode(ncb, rc);
        return rc;
    }
    // Other commands complete here, also when no-wait was asked; a LISTEN that waits would
    // block the program's only thread for good and is not offered.
    uint8_t rc = ncb->ncb_command == NCB_LISTEN ? uint8_t(NRC_INVALID_COMMAND) : execute(ncb);
    ncbStoreRetcode(ncb, rc);
    return rc;
}

// Asked of the service, which alone knows how its adapters were set up; a P-node never
// broadcasts.
bool nbAdapterAddresses(uint8_t lana, AdapterAddresses* addresses) {
    if (lana >= ADAPTER_COUNT) return false;
    const Adapter& a = service.adapters[lana];
    // ready and the configuration change only under a RESET, on the program's own thread.
    if (!a.ready) return false;
    addresses->address = a.config.address;
    addresses->broadcast = a.config.nodeType == NODE_P ? 0 : a.config.broadcast;
    addresses->nameServer = a.config.server;
    return true;
}
