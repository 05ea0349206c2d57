// Test support: a NetBIOS peer played inside the test process through the submission seam, so
// that a session runs in-process against it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

struct FakePeer {
    std::vector<std::string> sent;      // every message the session sent, in order
    std::deque<std::string> toReceive;  // what its RECEIVEs get, in order
    // Called with each message the session sends, after it is recorded: a peer that answers
    // headers queues its reply here.
    std::function<void(FakePeer*, const std::string&)> onSend;
    std::string callerName = "JOE_SKIFMT";  // completes a LISTEN
    uint8_t whenNothingQueued = 0x0A;       // a RECEIVE with nothing queued: the session closed
};

// Routes every NetBIOS command of this process to peer until the holder goes.
struct FakePeerInstalled {
    explicit FakePeerInstalled(FakePeer* peer);
    ~FakePeerInstalled();
    FakePeerInstalled(const FakePeerInstalled&) = delete;
    FakePeerInstalled& operator=(const FakePeerInstalled&) = delete;
};
