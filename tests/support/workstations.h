// Test support: receiver and sender workstations of the built program on one test network.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"
#include "support/testNet.h"

struct Workstations {
    TestNet net;
    // Starts a receiver (workstation 2) and waits until it listens; output so far in Child.
    // extraEnv adds to or replaces its environment ("NAME=value").
    Child startReceiver(const std::string& id, const std::vector<std::string>& args,
                        const std::vector<std::string>& extraEnv = {});
    // Runs a sender (workstation n) to its end.
    int runSender(Child* sender, const std::string& id, const std::vector<std::string>& args,
                  int n = 1);
};

constexpr char WAITING_LINE[] = "\nWaiting for files to be sent - Press any key to exit";

// The totals line of a transcript, or "" when there is none.
std::string totalsLine(const std::string& output);
