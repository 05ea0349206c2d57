// Test support: a NetBIOS peer played inside the test process through the submission seam, so
// that a session runs in-process against it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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
    // The RECEIVEs (counted from 0) that fail with a return code instead of taking a message.
    std::map<int, uint8_t> failReceive;
    int receives = 0;
    // Called before each RECEIVE takes its message, with its number.
    std::function<void(FakePeer*, int)> beforeReceive;
    bool hungUp = false;  // after a HANG UP every SEND and RECEIVE fails with 0x08
};

// Routes every NetBIOS command of this process to peer until the holder goes.
struct FakePeerInstalled {
    explicit FakePeerInstalled(FakePeer* peer);
    ~FakePeerInstalled();
    FakePeerInstalled(const FakePeerInstalled&) = delete;
    FakePeerInstalled& operator=(const FakePeerInstalled&) = delete;
};
