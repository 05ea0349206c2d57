// Test support: a private NetBIOS network for one test case on loopback.
#pragma once

#include <string>
#include <vector>

// Free name and session ports and loopback addresses of this case's own; nothing else on the
// machine sees its broadcasts.
struct TestNet {
    int namePort;
    int sessionPort;
    TestNet();
    // The address of workstation n (1, 2, ...) of this case.
    std::string address(int n) const;
    // The environment of a workstation: its SKIFLINK_ID and its adapter.
    std::vector<std::string> env(const std::string& id, int n) const;

  private:
    int subnet;
};
