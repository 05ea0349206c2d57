// Loopback networks and second processes for the NetBIOS service's integration tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// A test's own network: one port, taken from the kernel and held for UDP and TCP on every
// address for the life of the test process, and node addresses 127.X.Y.n derived from it, so
// that cases running in parallel never see each other's packets.
struct TestNet {
    uint16_t port;
    char address[4][16];  // nodes 1 to 3; [0] unused
};

bool pickTestNet(TestNet* net);
// Points this process's LANA 0 at a node of the test network.
void useNode(const TestNet& net, int node);

// nbPeer running as a node of the test network, driven line by line.
struct Peer {
    pid_t pid = -1;
    int toPeer = -1;
    int fromPeer = -1;
    std::string pending;
};

bool startPeer(Peer* p, const TestNet& net, int node);
// Sends one command and returns its answer line, or "timeout".
std::string ask(Peer* p, const std::string& line, int timeoutMs = 70000);
// Quits the peer; its exit status, or -1 when it had to be killed.
int stopPeer(Peer* p);

// Another program running beside the test, its standard output and error collected.
struct Program {
    pid_t pid = -1;
    int out = -1;
    std::string output;
};

bool startProgram(Program* p, const std::vector<std::string>& argv);
// Collects output until it holds text; false when the program ended or the time ran out.
bool waitForOutput(Program* p, const std::string& text, int timeoutMs);
// Sends signal (none for 0), collects the rest of the output and waits for the end within
// timeoutMs; the exit status, or -1 when the program had to be killed.
int finishProgram(Program* p, int signal, int timeoutMs);
// Runs a program to its end within timeoutMs; the exit status, or -1.
int runProgram(const std::vector<std::string>& argv, int timeoutMs, std::string* output);
