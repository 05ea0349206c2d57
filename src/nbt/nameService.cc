// B-node name registration, query and release, and the answers to other nodes.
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

NamePacket request(Adapter* a, uint8_t opcode, uint8_t flags, const uint8_t name[NB_NAME_SIZE]) {
    NamePacket p = {};
    p.transactionId = a->nextTransaction.fetch_add(1, std::memory_order_relaxed);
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
    p->address = a->config.address;
    p->addressCount = 1;
}

int broadcast(Adapter* a, const NamePacket& p) {
    uint8_t wire[NAME_PACKET_MAX];
    size_t used;
    if (encodeNamePacket(p, wire, sizeof wire, &used) != WIRE_OK) return EINVAL;
    return sendDatagram(a->requestSocket.fd, wire, used, a->config.broadcast, a->config.namePort);
}

bool answers(const NamePacket& req, const NamePacket& reply) {
    return reply.response && reply.transactionId == req.transactionId &&
           reply.opcode == req.opcode && memcmp(reply.name, req.name, NB_NAME_SIZE) == 0;
}

// Broadcasts req up to BROADCAST_TRIES times, BROADCAST_RETRY_MS apart, until an answer
// comes back to the request socket; false when none came.
bool exchange(Adapter* a, const NamePacket& req, NamePacket* reply) {
    std::lock_guard<std::mutex> g(a->requestLock);
    int fd = a->requestSocket.fd;
    uint8_t wire[NAME_PACKET_MAX];
    // Drops answers to an earlier exchange that came too late.
    for (int i = 0; i < DATAGRAMS_PER_WAKE; ++i)
        if (recv(fd, wire, sizeof wire, MSG_DONTWAIT) < 0) break;
    for (int attempt = 0; attempt < BROADCAST_TRIES; ++attempt) {
        if (broadcast(a, req) != 0) return false;
        uint64_t deadline = monotonicMs() + BROADCAST_RETRY_MS;
        for (uint64_t now = monotonicMs(); now < deadline; now = monotonicMs()) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, int(deadline - now)) <= 0) continue;
            ssize_t got = recv(fd, wire, sizeof wire, MSG_DONTWAIT);
            if (got > 0 && decodeNamePacket(wire, size_t(got), reply) == WIRE_OK &&
                answers(req, *reply))
                return true;
        }
    }
    return false;
}

void setNameState(Adapter* a, const uint8_t name[NB_NAME_SIZE], uint8_t state) {
    std::lock_guard<std::mutex> g(a->lock);
    int i = findName(a->names, name);
    if (i >= 0) a->names.state[i] = state;
}

}  // namespace

uint8_t registerName(Adapter* a, const uint8_t name[NB_NAME_SIZE]) {
    {
        std::lock_guard<std::mutex> g(a->lock);
        int slot;
        uint8_t rc = reserveName(&a->names, name, &slot);
        if (rc != NRC_GOOD) return rc;
    }
    NamePacket req = request(a, NAME_OP_REGISTRATION, NM_RD | NM_B, name);
    addOwnRecord(a, &req, NAME_TTL_S);
    NamePacket reply;
    if (exchange(a, req, &reply) && reply.rcode != NAME_RCODE_OK) {
        setNameState(a, name, NAME_FREE);
        return NRC_NAME_IN_USE;
    }
    // Nobody objected: the name is ours, and a demand tells every node so.
    req.transactionId = a->nextTransaction.fetch_add(1, std::memory_order_relaxed);
    req.nmFlags = NM_B;
    broadcast(a, req);
    setNameState(a, name, NAME_OWNED);
    return NRC_GOOD;
}

uint8_t releaseName(Adapter* a, const uint8_t name[NB_NAME_SIZE]) {
    {
        std::lock_guard<std::mutex> g(a->lock);
        int i = findName(a->names, name);
        if (i < 0) return NRC_NAME_NOT_FOUND;
        a->names.state[i] = NAME_FREE;
    }
    // B-nodes keep no record of other nodes' names, so a single release suffices and
    // nobody answers it.
    NamePacket req = request(a, NAME_OP_RELEASE, NM_B, name);
    addOwnRecord(a, &req, 0);
    broadcast(a, req);
    return NRC_GOOD;
}

uint8_t queryName(Adapter* a, const uint8_t name[NB_NAME_SIZE], uint32_t* address) {
    NamePacket req = request(a, NAME_OP_QUERY, NM_RD | NM_B, name);
    NamePacket reply;
    if (!exchange(a, req, &reply) || reply.rcode != NAME_RCODE_OK ||
        reply.recordType != RR_TYPE_NB || reply.addressCount == 0)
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
            reply = answerNamePacket(a->names, a->config.scope, a->config.address, in, &out);
        }
        size_t used;
        if (reply && encodeNamePacket(out, wire, sizeof wire, &used) == WIRE_OK)
            sendDatagram(a->unicastSocket.fd, wire, used, fromAddress, fromPort);
    }
}
