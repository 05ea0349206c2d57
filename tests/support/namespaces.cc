// Network namespaces of a test case, and the tools it runs in them.
#include "support/namespaces.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Builds small virtual networks by running the ip tool and takes them down again. Setup commands
// go through run, which waits at most COMMAND_MS and turns a failure into a test failure. A
// namespace must be added before link, addAddress or start can use it. The made and started lists
// record what exists, and the destructor works from them: processes end first, then the namespaces
// are deleted.
constexpr int COMMAND_MS = 10000;

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

std::string findTool(const std::string& name) {
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    // The system directories come after PATH, so a tool found through PATH wins; they help where
    // PATH lacks the sbin directories.
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string candidate = path.substr(start, end - start) + "/" + name;
        // An empty PATH entry is skipped, as it would otherwise make the candidate "/name" in the
        // root directory.
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

std::string missingFor(std::initializer_list<const char*> tools) {
    if (geteuid() != 0) return "needs root to create network namespaces";
    for (const char* tool : tools)
        if (findTool(tool).empty()) return std::string(tool) + " is not installed";
    return "";
}

Namespaces::~Namespaces() {
    for (pid_t pid : started) {
        // waitpid gives 0 for a child still running, its pid for one that has just ended, and -1
        // for one reaped earlier, whose number may by now belong to another process.
        int status;
        // Only a child not yet waited for is still ours to end.
        if (waitpid(pid, &status, WNOHANG) != 0) continue;
        kill(pid, SIGTERM);
        // SIGTERM gets about five seconds to work, 50 rounds of 100 ms. If the loop reaps the
        // child, the next waitpid returns -1 and SIGKILL is not sent.
        for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i) sleepMs(100);
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    for (const std::string& ns : made) run({"netns", "delete", ns});
}

bool Namespaces::run(const std::vector<std::string>& args) {
    Child c;
    if (runChild(&c, ip, args, {}, COMMAND_MS) == 0) return true;
    std::string line = "ip";
    for (const std::string& a : args) line += " " + a;
    ADD_FAILURE() << line << ": " << c.output;
    return false;
}

bool Namespaces::add(const std::string& suffix) {
    if (!run({"netns", "add", name(suffix)})) return false;
    // Recorded before the loopback device is brought up, so the destructor removes the namespace
    // even when that step fails, and never tries one that was not created.
    made.push_back(name(suffix));
    return run({"-n", name(suffix), "link", "set", "lo", "up"});
}

bool Namespaces::link(const std::string& a, const std::string& addressA, const std::string& b,
                      const std::string& addressB, int prefixLength, bool broadcast) {
    // Each end is named after its own namespace first: link("a", ..., "b", ...) makes prefix +
    // "ab" in a and prefix + "ba" in b. Linux limits device names to 15 characters, so the
    // suffixes must be short.
    std::string endA = name(a + b), endB = name(b + a);
    auto address = [&](const std::string& ns, const std::string& at, const std::string& dev) {
        std::vector<std::string> args = {"-n", name(ns), "addr", "add",
                                         at + "/" + std::to_string(prefixLength)};
        if (broadcast) args.insert(args.end(), {"brd", "+"});
        args.insert(args.end(), {"dev", dev});
        return run(args);
    };
    // The chain stops at the first failure. What was made by then stays until the destructor
    // deletes the namespaces.
    return run({"link", "add", endA, "netns", name(a), "type", "veth", "peer", "name", endB,
                "netns", name(b)}) &&
           address(a, addressA, endA) && address(b, addressB, endB) &&
           run({"-n", name(a), "link", "set", endA, "up"}) &&
           run({"-n", name(b), "link", "set", endB, "up"});
}

bool Namespaces::addAddress(const std::string& ns, const std::string& device,
                            const std::string& a) {
    // The device is given without the prefix, so the end that link made in a towards b is "ab"
    // here.
    return run({"-n", name(ns), "addr", "add", a + "/24", "brd", "+", "dev", name(device)});
}

Child Namespaces::start(const std::string& ns, const std::string& program,
                        const std::vector<std::string>& args, const std::vector<std::string>& env) {
    // "ip netns exec" replaces itself with the program, so the child's pid is the program's own
    // and signals sent to it arrive there.
    std::vector<std::string> all = {"netns", "exec", name(ns), program};
    all.insert(all.end(), args.begin(), args.end());
    Child c = startChild(ip, all, env);
    if (c.pid > 0) started.push_back(c.pid);
    return c;
}
