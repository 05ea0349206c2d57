// Loopback networks and second processes for the NetBIOS service's integration tests.
#include "nbtHarness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Sets up a loopback network for a test and runs other processes beside it, talking to them
// through pipes. pickTestNet comes first, because useNode and startPeer turn its port and
// addresses into environment variables, for this process and for a child. A peer is then driven by
// ask, one line each way, and ended by stopPeer. Other programs go through startProgram,
// waitForOutput and finishProgram, which runProgram joins into one call. Both kinds of child end
// in reap, which kills one that does not exit in time.
extern char** environ;

namespace {

constexpr int PORT_TRIES = 50;
constexpr int STOP_WAIT_MS = 5000;
constexpr int POLL_STEP_MS = 20;

// The monotonic clock keeps the deadlines right when the wall clock is set during a test.
uint64_t nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// A socket on 0.0.0.0:port that the test never reads: while it is held, the kernel gives the
// port to no other socket that asks for any port.
int reserve(int type, uint16_t port, uint16_t* got) {
    // Close-on-exec keeps the reservation out of the children, so it ends with the test process.
    int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int one = 1;
    // On Linux this lets a node bind its own 127.x address to the same port while the reservation
    // is held, provided that the node's socket sets the option too. For TCP it also requires that
    // this socket never listens.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    // Port 0 asks the kernel for a free port, and getsockname then tells which one it gave.
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(s);
        return -1;
    }
    *got = ntohs(a.sin_port);
    return s;
}

std::vector<std::string> peerEnvironment(const TestNet& net, int node) {
    std::vector<std::string> env;
    // Inherited NETBIOS_ variables are dropped, because useNode may have set them in this process
    // for a different node.
    for (char** e = environ; *e != nullptr; ++e)
        if (strncmp(*e, "NETBIOS_", 8) != 0) env.push_back(*e);
    env.push_back(std::string("NETBIOS_LANA0=") + net.address[node]);
    env.push_back("NETBIOS_NAME_PORT=" + std::to_string(net.port));
    env.push_back("NETBIOS_SESSION_PORT=" + std::to_string(net.port));
    return env;
}

// The pointers refer into v, so v must outlive the result and stay unchanged. The null at the end
// is what posix_spawn needs to find the end of the list.
std::vector<char*> pointers(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (std::string& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Waits for the child's end within ms; its exit status, or -1 after killing it.
int reap(pid_t pid, int ms) {
    int status = 0;
    for (uint64_t end = nowMs() + uint64_t(ms); nowMs() < end;) {
        // A child ended by a signal yields 128 plus the signal number, as in a shell: SIGTERM, 15,
        // gives 143.
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(POLL_STEP_MS * 1000);
    }
    kill(pid, SIGKILL);
    // The killed child must still be waited for, or it would remain as a zombie.
    waitpid(pid, &status, 0);
    return -1;
}

}  // namespace

bool pickTestNet(TestNet* net) {
    for (int i = 0; i < PORT_TRIES; ++i) {
        uint16_t port;
        int tcp = reserve(SOCK_STREAM, 0, &port);
        if (tcp < 0) continue;
        uint16_t same;
        // The kernel chose the port for TCP alone, so the same number may be taken for UDP. In
        // that case the TCP socket is released and another port is tried.
        int udp = reserve(SOCK_DGRAM, port, &same);
        if (udp < 0) {
            close(tcp);
            continue;
        }
        net->port = port;
        // The two bytes of the port become the middle parts of the address: port 50000 is 0xC350,
        // so node 1 is 127.195.80.1.
        for (int n = 1; n <= 3; ++n)
            snprintf(net->address[n], sizeof net->address[n], "127.%d.%d.%d", port >> 8,
                     port & 0xFF, n);
        return true;  // both reservations stay open until the test process ends
    }
    return false;
}

void useNode(const TestNet& net, int node) {
    setenv("NETBIOS_LANA0", net.address[node], 1);
    setenv("NETBIOS_NAME_PORT", std::to_string(net.port).c_str(), 1);
    setenv("NETBIOS_SESSION_PORT", std::to_string(net.port).c_str(), 1);
    // Settings left over from the caller's environment or an earlier test would change how the
    // node behaves, so they are removed.
    unsetenv("NETBIOS_LANA1");
    unsetenv("NETBIOS_SCOPE");
    unsetenv("NETBIOS_WINS");
    unsetenv("NETBIOS_NODE_TYPE");
    unsetenv("NETBIOS_RECEIVE_LIMIT");
}

bool startPeer(Peer* p, const TestNet& net, int node) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lack the close-on-exec flag, so the peer keeps just its standard
    // input and output. Holding a copy of the writing end of its own input would keep it from ever
    // seeing the end of that input.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {NBPEER_BINARY};
    std::vector<std::string> env = peerEnvironment(net, node);
    int rc = posix_spawn(&p->pid, NBPEER_BINARY, &actions, nullptr, pointers(args).data(),
                         pointers(env).data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // While this process held the writing end, a read from the peer's output would not report its
    // end after the peer exits.
    close(out[1]);
    p->toPeer = in[1];
    p->fromPeer = out[0];
    return rc == 0;
}

std::string ask(Peer* p, const std::string& line, int timeoutMs) {
    std::string command = line + "\n";
    if (write(p->toPeer, command.data(), command.size()) != ssize_t(command.size()))
        return "timeout";
    for (uint64_t end = nowMs() + uint64_t(timeoutMs);;) {
        // Text from earlier reads is searched before polling, and what follows the newline stays
        // in pending for the next call.
        size_t eol = p->pending.find('\n');
        if (eol != std::string::npos) {
            std::string answer = p->pending.substr(0, eol);
            p->pending.erase(0, eol + 1);
            return answer;
        }
        uint64_t now = nowMs();
        if (now >= end) return "timeout";
        pollfd pf = {p->fromPeer, POLLIN, 0};
        // Neither a timeout nor an interrupting signal ends the wait here; the loop goes back to
        // check the deadline.
        if (poll(&pf, 1, int(end - now)) <= 0) continue;
        char chunk[512];
        ssize_t got = read(p->fromPeer, chunk, sizeof chunk);
        if (got <= 0) return "timeout";
        p->pending.append(chunk, size_t(got));
    }
}

int stopPeer(Peer* p) {
    if (p->pid < 0) return -1;
    ask(p, "quit", STOP_WAIT_MS);
    // Closing the pipe ends the peer's input, a second way for its read loop to finish if "quit"
    // had no effect.
    close(p->toPeer);
    close(p->fromPeer);
    int status = reap(p->pid, STOP_WAIT_MS);
    p->pid = -1;
    return status;
}

bool startProgram(Program* p, const std::vector<std::string>& argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Output and errors share one pipe, so they are collected in the order they were written.
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> args = argv;
    int rc =
        posix_spawn(&p->pid, args[0].c_str(), &actions, nullptr, pointers(args).data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        // After a failed spawn the pid is unspecified; -1 makes a later finishProgram return at
        // once.
        p->pid = -1;
        return false;
    }
    p->out = out[0];
    p->output.clear();
    return true;
}

bool waitForOutput(Program* p, const std::string& text, int timeoutMs) {
    for (uint64_t end = nowMs() + uint64_t(timeoutMs);;) {
        // The search covers everything since the start, so text that arrived before this call
        // counts too.
        if (p->output.find(text) != std::string::npos) return true;
        uint64_t now = nowMs();
        if (now >= end || p->out < 0) return false;
        pollfd pf = {p->out, POLLIN, 0};
        if (poll(&pf, 1, int(end - now)) <= 0) continue;
        char chunk[4096];
        ssize_t got = read(p->out, chunk, sizeof chunk);
        if (got <= 0) {
            close(p->out);
            // At the end of output the loop runs once more: the text is searched a last time, then
            // the negative descriptor gives false.
            p->out = -1;
        } else {
            p->output.append(chunk, size_t(got));
        }
    }
}

int finishProgram(Program* p, int signal, int timeoutMs) {
    if (p->pid < 0) return -1;
    if (signal != 0) kill(p->pid, signal);
    // Reading on also keeps the program from blocking on a full pipe before it can exit. Text
    // output holds no zero byte, so the search does not stop it early.
    waitForOutput(p, std::string(1, '\0'), timeoutMs);  // reads up to the end of output
    if (p->out >= 0) close(p->out);
    p->out = -1;
    int status = reap(p->pid, STOP_WAIT_MS);
    p->pid = -1;
    return status;
}

int runProgram(const std::vector<std::string>& argv, int timeoutMs, std::string* output) {
    Program p;
    // If the program cannot be started, the caller's output string is left as it was.
    if (!startProgram(&p, argv)) return -1;
    int status = finishProgram(&p, 0, timeoutMs);
    *output = p.output;
    return status;
}
