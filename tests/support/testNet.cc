// Ports from the kernel and loopback addresses per case, so cases run in parallel.
#include "support/testNet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Keeps test cases apart by ports and loopback addresses. The constructor picks two different
// ports and derives subnet from the process id; address and env turn these into the settings of
// each workstation. Ports are probed by binding and closing again, so they are not reserved.
bool bindable(int type, int port) {
    int s = socket(AF_INET, type, 0);
    if (s < 0) return false;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// A port that is free for both UDP and TCP, chosen by the kernel.
int freePort() {
    // The kernel picks a free UDP port; the loop tries again if TCP cannot have the same number.
    // After 50 attempts the result is 0.
    for (int attempt = 0; attempt < 50; ++attempt) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof a;
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        close(s);
        int port = ntohs(a.sin_port);
        if (bindable(SOCK_DGRAM, port) && bindable(SOCK_STREAM, port)) return port;
    }
    return 0;
}

}  // namespace

TestNet::TestNet() : namePort(freePort()), sessionPort(freePort()), subnet(getpid() % 250 + 1) {
    while (sessionPort == namePort) sessionPort = freePort();
}

std::string TestNet::address(int n) const {
    // With process id 1234 and namePort 40000, workstation 1 gets 127.235.1.2.
    return "127." + std::to_string(subnet) + "." + std::to_string(namePort % 250 + 1) + "." +
           std::to_string(n + 1);
}

std::vector<std::string> TestNet::env(const std::string& id, int n) const {
    return {"SKIFLINK_ID=" + id, "NETBIOS_LANA0=" + address(n),
            "NETBIOS_NAME_PORT=" + std::to_string(namePort),
            "NETBIOS_SESSION_PORT=" + std::to_string(sessionPort)};
}
