// Socket set-up for the NetBIOS service: the holder of a descriptor, the bound sockets it
// needs, and the options of every session socket.
#pragma once

#include <cstddef>
#include <cstdint>

// Owns one descriptor; closes it when replaced or destroyed.
struct Socket {
    int fd = -1;
    Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { reset(); }
    void reset(int newFd = -1);
};

uint64_t monotonicMs();
uint64_t monotonicUs();

// A UDP socket bound to address:port (port 0 for an ephemeral one). reuse lets several
// processes bind the same name port; broadcast allows sending to a broadcast address.
// Returns 0 or an errno value.
int openUdpSocket(uint32_t address, uint16_t port, bool reuse, bool broadcast, int* fd);
// A listening TCP socket on address:port; EADDRINUSE when another process has it.
int openListener(uint32_t address, uint16_t port, int* fd);
// Connects from our address to address:port within timeoutMs; 0 or an errno value
// (ETIMEDOUT when the time ran out). The socket is left blocking.
int connectTcp(uint32_t own, uint32_t address, uint16_t port, int timeoutMs, int* fd);
// No Nagle delay, dead-peer detection, and the session's time-outs in 500 ms units (0 none).
void setSessionOptions(int fd, uint8_t rto, uint8_t sto);
// All n bytes, or false (the socket's time-outs bound the wait).
bool sendAll(int fd, const void* data, size_t n);
bool recvAll(int fd, void* data, size_t n);
// Bounds every later wait for reading or writing on fd.
void setWaitLimit(int fd, int milliseconds);
int sendDatagram(int fd, const void* data, size_t len, uint32_t address, uint16_t port);
