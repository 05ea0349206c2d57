// A relay of NetBIOS sessions that sees the frames from the caller.
#include "support/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstring>

namespace {

// Puts a thread of its own between callers and a target port. run accepts one caller at a time and
// serve handles it to the end: bytes from the caller gather in pending, are cut into frames, pass
// the hooks and go to the target, while answers wait in toCaller until they are due. Tests watch
// from their own thread through the atomic counters and through said and heard, which saidLock
// guards. Waits in poll last at most POLL_MS, so that stopping is soon noticed.
constexpr int POLL_MS = 50;
constexpr size_t FRAME_HEADER = 4;
constexpr uint8_t SESSION_MESSAGE = 0x00;

sockaddr_in addressOf(const std::string& address, int port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

// Only the first 15 characters count, in either case, so "skiflink ver. 1.07" matches too. A
// shorter payload is taken as data.
bool controlMessage(const std::string& payload) {
    return payload.size() >= 15 && strncasecmp(payload.data(), "SKIFLINK Ver. 1", 15) == 0;
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into a
// false return; without it SIGPIPE could end the test process.
bool sendAll(int fd, const char* bytes, size_t n) {
    while (n > 0) {
        ssize_t sent = send(fd, bytes, n, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes += sent;
        n -= size_t(sent);
    }
    return true;
}

}  // namespace

// Binds port 0 and reads the kernel's choice back with getsockname. After a failure port stays 0
// and no thread starts. The socket listens before the thread runs, so a test may connect as soon
// as the constructor returns.
Relay::Relay(const std::string& address_, int targetPort_)
    : targetPort(targetPort_), address(address_) {
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = addressOf(address, 0);
    socklen_t length = sizeof a;
    if (listenFd < 0 || bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listenFd, 4) != 0 ||
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return;
    port = ntohs(a.sin_port);
    thread = std::thread([this] { run(); });
}

// The join comes before the close because run still polls listenFd until it sees stopping.
Relay::~Relay() {
    stopping = true;
    if (thread.joinable()) thread.join();
    if (listenFd >= 0) close(listenFd);
}

void Relay::run() {
    while (!stopping) {
        pollfd p = {listenFd, POLLIN, 0};
        if (poll(&p, 1, POLL_MS) <= 0) continue;
        int caller = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (caller < 0) continue;
        // Counted before the target is tried, so a caller whose connection cannot be forwarded
        // counts too.
        callers += 1;
        serve(caller);
        close(caller);
    }
}

void Relay::serve(int caller) {
    int target = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = addressOf(address, targetPort);
    if (target < 0 || connect(target, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (target >= 0) close(target);
        return;
    }
    int one = 1;
    setsockopt(target, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string pending;  // bytes from the caller not yet forwarded, whole frames first
    int number = 0;
    bool holding = false;
    std::string buffer(1 << 17, '\0');
    // What the receiver said, each part with the time at which it reaches the caller.
    using Clock = std::chrono::steady_clock;
    std::deque<std::pair<Clock::time_point, std::string>> toCaller;
    bool receiverEnded = false;
    while (!stopping) {
        int wait = POLL_MS;
        if (!toCaller.empty()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                toCaller.front().first - Clock::now());
            // Sleeps no longer than until the next answer is due: 20 ms left gives 20, 300 gives
            // 50, an overdue one gives 0.
            wait = std::max(0, std::min<int>(POLL_MS, int(left.count())));
        }
        // poll ignores a negative descriptor. Without that, an ended receiver would wake it at
        // once on each turn while answers are still waiting.
        pollfd p[2] = {{caller, POLLIN, 0}, {receiverEnded ? -1 : target, POLLIN, 0}};
        if (poll(p, 2, wait) < 0) break;
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = recv(target, buffer.data(), buffer.size(), 0);
            if (n <= 0) receiverEnded = true;
            if (n > 0) {
                toCaller.emplace_back(Clock::now() + std::chrono::milliseconds(answerDelayMs),
                                      std::string(buffer.data(), size_t(n)));
                std::lock_guard<std::mutex> hold(saidLock);
                if (said.size() < (size_t(16) << 20)) said.append(buffer.data(), size_t(n));
            }
        }
        bool answerFailed = false;
        while (!toCaller.empty() && toCaller.front().first <= Clock::now()) {
            const std::string& part = toCaller.front().second;
            if (!sendAll(caller, part.data(), part.size())) answerFailed = true;
            toCaller.pop_front();
        }
        // After the receiver's end the loop runs on until the delayed answers have been delivered.
        if (answerFailed || (receiverEnded && toCaller.empty())) break;
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = recv(caller, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        // What a caller held back sends is dropped: its end must still come through, and a
        // caller that could not send would leave it stuck behind its data.
        if (holding) continue;
        pending.append(buffer.data(), size_t(n));
        {
            std::lock_guard<std::mutex> hold(saidLock);
            // Kept as the caller sent it, before the hooks change anything. Bytes dropped while
            // holding are not in it.
            if (heard.size() < (size_t(64) << 20)) heard.append(buffer.data(), size_t(n));
        }
        bool forwardFailed = false;
        // One recv may bring several frames or part of one; an incomplete frame stays in pending
        // for the next read.
        while (!holding && pending.size() >= FRAME_HEADER) {
            const auto* h = reinterpret_cast<const uint8_t*>(pending.data());
            uint8_t type = h[0];
            // The length has 17 bits, the highest in the low bit of the second byte. Header bytes
            // 00 01 00 10 (hex) give 65536 + 16 = 65552, so pending must hold 65556 bytes.
            size_t length = size_t(h[1] & 1) << 16 | size_t(h[2]) << 8 | h[3];
            if (pending.size() < FRAME_HEADER + length) break;
            std::string frame = pending.substr(0, FRAME_HEADER + length);
            pending.erase(0, FRAME_HEADER + length);
            if (type == SESSION_MESSAGE) {
                std::string payload = frame.substr(FRAME_HEADER);
                if (!controlMessage(payload)) {
                    if (alterData) alterData(number, &payload);
                    std::vector<std::string> payloads = {payload};
                    if (reshapeData) reshapeData(number, &payloads);
                    // Advances once per message of the caller, also when reshapeData drops or
                    // repeats it.
                    ++number;
                    // Builds the frames anew, since the hooks may have changed sizes or the number
                    // of messages. With no payloads left, frame stays empty and nothing is sent.
                    frame.clear();
                    for (const std::string& m : payloads) {
                        uint8_t head[FRAME_HEADER] = {SESSION_MESSAGE, uint8_t(m.size() >> 16 & 1),
                                                      uint8_t(m.size() >> 8), uint8_t(m.size())};
                        frame.append(reinterpret_cast<const char*>(head), FRAME_HEADER);
                        frame += m;
                    }
                    // Adds the size after alterData but before reshapeData: a dropped message
                    // still counts, a repeated one counts once.
                    dataBytes += payload.size();
                }
            }
            if (!frame.empty() && !sendAll(target, frame.data(), frame.size())) {
                forwardFailed = true;
                break;
            }
            // Tested after the send, so the message that reaches the limit goes through whole:
            // with holdAfter 1000 and messages of 600 bytes, two pass (1200). As dataBytes runs
            // over all callers, a later caller is held after its first frame.
            if (dataBytes >= holdAfter) holding = true;
        }
        if (forwardFailed) break;
    }
    // The receiver gets all that was forwarded, then the end; what it still says is read, so
    // that closing does not reset the connection under data it has yet to read.
    shutdown(target, SHUT_WR);
    // At most 100 turns, about 5 seconds with a silent receiver.
    for (int waited = 0; waited < 100 && !stopping; ++waited) {
        pollfd p = {target, POLLIN, 0};
        if (poll(&p, 1, POLL_MS) == 0) continue;
        if (recv(target, buffer.data(), buffer.size(), 0) <= 0) break;
    }
    close(target);
}

bool Relay::waitUntilHolding(int timeoutMs) {
    for (int waited = 0; waited < timeoutMs && dataBytes < holdAfter; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return dataBytes >= holdAfter;
}

std::string Relay::callerSaid() {
    std::lock_guard<std::mutex> hold(saidLock);
    return heard;
}

std::string Relay::receiverSaid() {
    std::lock_guard<std::mutex> hold(saidLock);
    return said;
}
