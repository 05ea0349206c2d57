// Test support: network namespaces of a case's own, joined by veth pairs, for what loopback
// cannot show (a real interface, its broadcast address, a name server that serves no loopback).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "support/process.h"

// The path of an installed tool, from PATH and the system's own directories; "" when missing.
std::string findTool(const std::string& name);
// Why the case cannot run here, or "" when it can: it makes namespaces and runs these tools.
std::string missingFor(std::initializer_list<const char*> tools);

// At the end every process started in the namespaces is ended and the namespaces (with their
// veth pairs) are removed, also when the case failed.
struct Namespaces {
    std::string ip = findTool("ip");
    std::string prefix = "skw" + std::to_string(getpid());
    std::vector<std::string> made;
    std::vector<pid_t> started;

    ~Namespaces();
    std::string name(const std::string& suffix) const { return prefix + suffix; }
    // Runs ip with args; a failure is a failure of the case.
    bool run(const std::vector<std::string>& args);
    bool add(const std::string& suffix);
    // A veth pair between namespaces a and b, with one address on each end: with the given
    // prefix length, and with the subnet's broadcast address unless told not to set one
    // (Linux then lists none for it).
    bool link(const std::string& a, const std::string& addressA, const std::string& b,
              const std::string& addressB, int prefixLength = 24, bool broadcast = true);
    bool addAddress(const std::string& ns, const std::string& device, const std::string& a);
    // Starts program inside namespace ns.
    Child start(const std::string& ns, const std::string& program,
                const std::vector<std::string>& args, const std::vector<std::string>& env);
};
