// One LANA of the NetBIOS service: its configuration, sockets, names, LISTENs and sessions.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "nbt/listenQueue.h"
#include "nbt/nameTable.h"
#include "nbt/nbtConfig.h"
#include "nbt/nbtSocket.h"
#include "nbt/session.h"

// On the name port each adapter binds two sockets, because Linux delivers a broadcast to
// every socket bound to the broadcast address (or to 0.0.0.0) on that port, however many
// processes share it with SO_REUSEADDR, but a unicast datagram only to the socket bound to
// the address it is sent to (tried here: a 0.0.0.0 socket does not see unicast meant for an
// address that another socket is bound to, and it does see unicast to every other address).
// So the broadcast socket is bound to the broadcast address itself, which keeps it clear of
// stray unicast, and the unicast socket to our own address. Our requests leave from a third,
// ephemeral port, so that their answers come back to this process and not to whichever
// process shares the name port. A P- or H-node has a fourth, the service thread's own, for
// its refreshes to the name server and their answers.
struct Adapter {
    bool ready = false;  // changed only while the service thread is stopped
    NbtConfig config = {};
    Socket broadcastSocket;
    Socket unicastSocket;
    Socket requestSocket;
    Socket refreshSocket;
    uint16_t requestPort = 0;
    std::atomic<uint16_t> nextTransaction{0};
    std::mutex requestLock;  // one exchange at a time on requestSocket
    std::mutex lock;         // names, listens, commandLimit and the listener
    NameTable names = {};
    ListenQueue listens = {};
    int commandLimit = 0;
    Socket listener;  // opened by the first LISTEN, then polled by the service thread
    SessionTable sessions;
};
