// Test support: a relay between a sender and the receiver's session port that reads the
// NetBIOS session frames going to the receiver, so that a test can count, change or hold back
// the file data among them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct Relay {
    // Listens on address at a port of the kernel's choosing; each caller is served in turn and
    // forwarded to address:targetPort. Every wait is bounded; the relay stops when it goes.
    Relay(const std::string& address, int targetPort);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    int port = 0;
    // Set before a caller comes: sees each message to the receiver that is not a control
    // message (the file data, the digests, decisions), numbered from 0 per caller, and may
    // change it in place.
    std::function<void(int number, std::string* payload)> alterData;
    // Set before a caller comes: after alterData, decides which messages go on in place of that
    // one (none drops it, two repeat it, one held back and given with a later one moves it).
    std::function<void(int number, std::vector<std::string>* payloads)> reshapeData;
    // Once this many bytes of such messages have gone through, nothing more of the caller's
    // is forwarded (it is read and dropped; its connection stays open until it closes it).
    std::atomic<uint64_t> holdAfter{UINT64_MAX};
    // Set before a caller comes: what the receiver says reaches the caller this much later, as
    // over a slow link (its order kept).
    int answerDelayMs = 0;
    // Bytes of those messages that went through, over all callers.
    std::atomic<uint64_t> dataBytes{0};
    // Waits until holdAfter bytes have gone through, at most timeoutMs; false when they have not.
    bool waitUntilHolding(int timeoutMs);
    std::atomic<int> callers{0};
    // Every byte the receiver said to its callers, frames and all (the first 16 MiB of it).
    std::string receiverSaid();
    // Every byte the callers sent, frames and all (the first 64 MiB of it).
    std::string callerSaid();

   private:
    int listenFd = -1;
    int targetPort;
    std::string address;
    std::atomic<bool> stopping{false};
    std::mutex saidLock;
    std::string said;
    std::string heard;
    std::thread thread;
    void run();
    void serve(int caller);
};
