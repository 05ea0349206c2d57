// Name registration, query and release, by broadcast or through a name server, and the
// answers to other nodes.
#include "nbt/nameService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "nbt/nbtSocket.h"

namespace {

constexpr int DATAGRAMS_PER_WAKE = 32;
constexpr uint32_t WACK_WAIT_MAX_S = 120;  // however long a server's WACK asks us to wait

// Where an exchange sends its request and how often. Unicast answers come from a name server
// or a name's owner, which may pad names with blanks and may ask us to wait (WACK).
struct Destination {
    uint32_t address;
    uint16_t port;
    int tries;
    int retryMs;
    bool unicast;
};

Destination broadcastArea(const Adapter* a) {
    return {a->config.broadcast, a->config.namePort, BROADCAST_TRIES, BROADCAST_RETRY_MS, false};
}

Destination nameServer(const Adapter* a) {
    return {a->config.server, a->config.serverPort, SERVER_TRIES, SERVER_RETRY_MS, true};
}

bool usesServer(const Adapter* a) {
    return a->config.nodeType != NODE_B;
}

uint16_t ownNodeFlags(const Adapter* a) {
    if (a->config.nodeType == NODE_P) return NB_FLAG_ONT_P;
    if (a->config.nodeType == NODE_H) return NB_FLAG_ONT_H;
    return 0;
}

uint16_t newTransaction(Adapter* a) {
    return a->nextTransaction.fetch_add(1, std::memory_order_relaxed);
}

NamePacket request(Adapter* a, uint8_t opcode, uint8_t flags, const uint8_t name[NB_NAME_SIZE]) {
    NamePacket p = {};
    p.transactionId = newTransaction(a);
    p.opcode = opcode;
    p.nmFlags = flags;
    memcpy(p.name, name, NB_NAME_SIZE);
    memcpy(p.scope, a->config.scope, sizeof p.scope);
    p.hasQuestion = true;
    p.questionType = RR_TYPE_NB;
    return p;
}

// The request's additional record: our name at our address.
void addOwnRecord(Adapter* a, NamePacket* p, uint32_t ttl) {
    p->hasRecord = true;
    p->recordType = RR_TYPE_NB;
    p->ttl = ttl;
    p->nbFlags = ownNodeFlags(a);
    p->address = a->config.address;
    p->addressCount = 1;
}

int sendPacket(int fd, const NamePacket& p, uint32_t address, uint16_t port) {
    uint8_t wire[NAME_PACKET_MAX];
    size_t used;
    if (encodeNamePacket(p, wire, sizeof wire, &used) != WIRE_OK) return EINVAL;
    return sendDatagram(fd, wire, used, address, port);
}

bool answers(const NamePacket& req, const NamePacket& reply, bool unicast) {
    if (!reply.response || reply.transactionId != req.transactionId) return false;
    if (!unicast)
        return reply.opcode == req.opcode && memcmp(reply.name, req.name, NB_NAME_SIZE) == 0;
    return (reply.opcode == req.opcode || reply.opcode == NAME_OP_WACK) &&
           samePaddedName(reply.name, req.name);
}

bool positiveQueryAnswer(const NamePacket& reply) {
    return reply.rcode == NAME_RCODE_OK && reply.recordType == RR_TYPE_NB && reply.addressCount > 0;
}

// Sends req up to to.tries times, to.retryMs apart, until an answer comes back to the request
// socket; false when none came. A WACK stops the resending and waits as long as it asks.
bool exchange(Adapter* a, const NamePacket& req, const Destination& to, NamePacket* reply) {
    std::lock_guard<std::mutex> g(a->requestLock);
    int fd = a->requestSocket.fd;
    uint8_t wire[NAME_PACKET_MAX];
    // Drops answers to an earlier exchange that came too late.
    for (int i = 0; i < DATAGRAMS_PER_WAKE; ++i)
        if (recv(fd, wire, sizeof wire, MSG_DONTWAIT) < 0) break;
    for (int attempt = 0; attempt < to.tries; ++attempt) {
        if (sendPacket(fd, req, to.address, to.port) != 0) return false;
        uint64_t deadline = monotonicMs() + uint64_t(to.retryMs);
        for (uint64_t now = monotonicMs(); now < deadline; now = monotonicMs()) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, int(deadline - now)) <= 0) continue;
            ssize_t got = recv(fd, wire, sizeof wire, MSG_DONTWAIT);
            if (got <= 0 || decodeNamePacket(wire, size_t(got), reply) != WIRE_OK ||
                !answers(req, *reply, to.unicast))
                continue;
            if (reply->opcode != NAME_OP_WACK) return true;
            uint32_t waitS = reply->ttl < WACK_WAIT_MAX_S ? reply->ttl : WACK_WAIT_MAX_S;
            deadline = monotonicMs() + uint64_t(waitS) * 1000;
            attempt = to.tries;
        }
    }
    return false;
}

void setNameState(Adapter* a, const uint8_t name[NB_NAME_SIZE], uint8_t state) {
    std::lock_guard<std::mutex> g(a->lock);
    int i = findName(a->names, name);
    if (i >= 0) a->names.state[i] = state;
}

// The name is ours; the name server holds it for ttlS seconds (0: it holds nothing for us).
uint8_t nowOwned(Adapter* a, const uint8_t name[NB_NAME_SIZE], uint32_t ttlS) {
    std::lock_guard<std::mutex> g(a->lock);
    int i = findName(a->names, name);
    if (i < 0) return NRC_NAME_NOT_FOUND;
    a->names.state[i] = NAME_OWNED;
    noteGranted(&a->names, i, ttlS, monotonicMs());
    return NRC_GOOD;
}

uint8_t refused(Adapter* a, const uint8_t name[NB_NAME_SIZE], uint8_t rc) {
    setNameState(a, name, NAME_FREE);
    return rc;
}

uint8_t registerByBroadcast(Adapter* a, const uint8_t name[NB_NAME_SIZE]) {
    NamePacket req = request(a, NAME_OP_REGISTRATION, NM_RD | NM_B, name);
    addOwnRecord(a, &req, NAME_TTL_S);
    NamePacket reply;
    if (exchange(a, req, broadcastArea(a), &reply) && reply.rcode != NAME_RCODE_OK)
        return refused(a, name, NRC_NAME_IN_USE);
    // Nobody objected: the name is ours, and a demand tells every node so.
    req.transactionId = newTransaction(a);
    req.nmFlags = NM_B;
    sendPacket(a->requestSocket.fd, req, a->config.broadcast, a->config.namePort);
    setNameState(a, name, NAME_OWNED);
    return NRC_GOOD;
}

// Whether the node at owner answers that it holds name.
bool ownerHolds(Adapter* a, const uint8_t name[NB_NAME_SIZE], uint32_t owner) {
    NamePacket req = request(a, NAME_OP_QUERY, 0, name);
    Destination to = {owner, a->config.namePort, SERVER_TRIES, SERVER_RETRY_MS, true};
    NamePacket reply;
    return exchange(a, req, to, &reply) && positiveQueryAnswer(reply);
}

// A P- or H-node registers with the name server only, and the server decides.
uint8_t registerWithServer(Adapter* a, const uint8_t name[NB_NAME_SIZE]) {
    NamePacket req = request(a, NAME_OP_REGISTRATION, NM_RD, name);
    addOwnRecord(a, &req, NAME_TTL_S);
    NamePacket reply;
    bool answered = exchange(a, req, nameServer(a), &reply);
    if (answered && reply.rcode == NAME_RCODE_OK && (reply.nmFlags & NM_RA) == 0) {
        // END-NODE CHALLENGE: the server leaves it to us to ask the owner it names; if that
        // one no longer holds the name, an overwrite demand makes the server give it to us.
        if (reply.addressCount > 0 && ownerHolds(a, name, reply.address))
            return refused(a, name, NRC_NAME_IN_USE);
        req.transactionId = newTransaction(a);
        req.nmFlags = 0;
        answered = exchange(a, req, nameServer(a), &reply);
    }
    if (!answered) {
        // An H-node goes on without the server, as it resolves names by broadcast then.
        if (a->config.nodeType == NODE_H) return nowOwned(a, name, 0);
        return refused(a, name, NRC_NO_ANSWER);
    }
    if (reply.rcode != NAME_RCODE_OK) return refused(a, name, NRC_NAME_IN_USE);
    return nowOwned(a, name, reply.ttl);
}

}  // namespace

uint8_t registerName(Adapter* a, const uint8_t name[NB_NAME_SIZE]) {
    {
        std::lock_guard<std::mutex> g(a->lock);
        int slot;
        uint8_t rc = reserveName(&a->names, name, &slot);
        if (rc != NRC_GOOD) return rc;
    }
    return usesServer(a) ? registerWithServer(a, name) : registerByBroadcast(a, name);
}

uint8_t releaseName(Adapter* a, const uint8_t name[NB_NAME_SIZE]) {
    uint32_t heldByServer;
    {
        std::lock_guard<std::mutex> g(a->lock);
        int i = findName(a->names, name);
        if (i < 0) return NRC_NAME_NOT_FOUND;
        a->names.state[i] = NAME_FREE;
        heldByServer = a->names.ttlS[i];
    }
    if (usesServer(a)) {
        if (heldByServer == 0) return NRC_GOOD;
        NamePacket req = request(a, NAME_OP_RELEASE, 0, name);
        addOwnRecord(a, &req, 0);
        NamePacket reply;
        exchange(a, req, nameServer(a), &reply);  // the name is given up either way
        return NRC_GOOD;
    }
    // B-nodes keep no record of other nodes' names, so a single release suffices and
    // nobody answers it.
    NamePacket req = request(a, NAME_OP_RELEASE, NM_B, name);
    addOwnRecord(a, &req, 0);
    sendPacket(a->requestSocket.fd, req, a->config.broadcast, a->config.namePort);
    return NRC_GOOD;
}

uint8_t queryName(Adapter* a, const uint8_t name[NB_NAME_SIZE], uint32_t* address) {
    NamePacket reply;
    if (usesServer(a)) {
        NamePacket req = request(a, NAME_OP_QUERY, NM_RD, name);
        if (exchange(a, req, nameServer(a), &reply) && positiveQueryAnswer(reply)) {
            *address = reply.address;
            return NRC_GOOD;
        }
        // An H-node asks its own segment when the server does not know the name or is down.
        if (a->config.nodeType == NODE_P) return NRC_NO_ANSWER;
    }
    NamePacket req = request(a, NAME_OP_QUERY, NM_RD | NM_B, name);
    if (!exchange(a, req, broadcastArea(a), &reply) || !positiveQueryAnswer(reply))
        return NRC_NO_ANSWER;
    *address = reply.address;
    return NRC_GOOD;
}

void serveNameSocket(Adapter* a, int fd) {
    for (int i = 0; i < DATAGRAMS_PER_WAKE; ++i) {
        uint8_t wire[NAME_PACKET_MAX];
        sockaddr_in from = {};
        socklen_t fromLen = sizeof from;
        ssize_t got = recvfrom(fd, wire, sizeof wire, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (got < 0) return;
        uint32_t fromAddress = ntohl(from.sin_addr.s_addr);
        uint16_t fromPort = ntohs(from.sin_port);
        // Our own broadcasts come back to us; they are no other node's claims.
        if (fromAddress == a->config.address && fromPort == a->requestPort) continue;
        NamePacket in, out;
        if (decodeNamePacket(wire, size_t(got), &in) != WIRE_OK) continue;
        bool reply;
        {
            std::lock_guard<std::mutex> g(a->lock);
            // The server checks that we still hold a name with the name padded its own way.
            if (usesServer(a) && fromAddress == a->config.server) {
                int held = findPaddedName(a->names, in.name);
                if (held >= 0) memcpy(in.name, a->names.names[held], NB_NAME_SIZE);
            }
            reply = answerNamePacket(a->names, a->config.scope, a->config.address, in, &out);
        }
        size_t used;
        if (reply && encodeNamePacket(out, wire, sizeof wire, &used) == WIRE_OK)
            sendDatagram(a->unicastSocket.fd, wire, used, fromAddress, fromPort);
    }
}

void refreshNames(Adapter* a, uint64_t nowMs) {
    if (a->refreshSocket.fd < 0) return;
    for (;;) {
        NamePacket req;
        {
            std::lock_guard<std::mutex> g(a->lock);
            uint16_t transaction = newTransaction(a);
            int i = takeDueRefresh(&a->names, nowMs, transaction);
            if (i < 0) return;
            req = request(a, NAME_OP_REFRESH, 0, a->names.names[i]);
            req.transactionId = transaction;
        }
        addOwnRecord(a, &req, NAME_TTL_S);
        sendPacket(a->refreshSocket.fd, req, a->config.server, a->config.serverPort);
    }
}

void readRefreshAnswers(Adapter* a) {
    for (int n = 0; n < DATAGRAMS_PER_WAKE; ++n) {
        uint8_t wire[NAME_PACKET_MAX];
        sockaddr_in from = {};
        socklen_t fromLen = sizeof from;
        ssize_t got = recvfrom(a->refreshSocket.fd, wire, sizeof wire, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (got < 0) return;
        NamePacket in;
        if (ntohl(from.sin_addr.s_addr) != a->config.server ||
            decodeNamePacket(wire, size_t(got), &in) != WIRE_OK || !in.response ||
            in.opcode == NAME_OP_WACK)
            continue;
        std::lock_guard<std::mutex> g(a->lock);
        int i = refreshFor(a->names, in.transactionId);
        if (i < 0 || !samePaddedName(a->names.names[i], in.name)) continue;
        // A refusal means the server gave the name to another node: it holds none for us.
        uint32_t ttlS = in.rcode != NAME_RCODE_OK ? 0 : in.ttl != 0 ? in.ttl : a->names.ttlS[i];
        noteGranted(&a->names, i, ttlS, monotonicMs());
    }
}
