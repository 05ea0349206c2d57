// Workstations of the built program with a real NetBIOS name server: Samba's nmbd as a WINS
// server, in network namespaces of the test's own. nmbd always uses port 137 and serves no host
// that has only loopback, hence the namespaces: segment A holds the receivers, segment B the
// P-node sender, and the server's namespace routes between them, so that only the server can
// bring the two together.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/namespaces.h"
#include "support/process.h"
#include "support/testDirs.h"
#include "support/workstations.h"

namespace {

constexpr int COMMAND_MS = 10000;
constexpr int SERVER_START_MS = 30000;
constexpr int WINS_TTL_S = 4;  // short, so that a missed refresh shows within the test

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool hasText(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
}

// Prints the source of every datagram sent to the name port at a broadcast address.
constexpr char BROADCAST_WATCH[] = R"(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], 137))
print("watching", flush=True)
while True:
    data, source = s.recvfrom(2048)
    print("from %s:%d" % source, flush=True)
)";

std::vector<std::string> workstation(const std::string& id, const std::string& address,
                                     const std::string& server, const std::string& nodeType) {
    std::vector<std::string> env = {"SKIFLINK_ID=" + id, "NETBIOS_LANA0=" + address};
    if (!server.empty()) env.push_back("NETBIOS_WINS=" + server);
    if (!nodeType.empty()) env.push_back("NETBIOS_NODE_TYPE=" + nodeType);
    return env;
}

Child startReceiver(Namespaces* ns, const std::string& segment, const std::vector<std::string>& env,
                    const std::string& target) {
    Child c = ns->start(segment, programPath(), {"FROM:JOE", target, "/L"}, env);
    waitForOutput(&c, WAITING_LINE, 15000);
    return c;
}

int runSender(Namespaces* ns, Child* sender, const std::string& segment,
              const std::vector<std::string>& env, const std::string& source) {
    *sender = ns->start(segment, programPath(), {source, "TO:JACK", "/L"}, env);
    return waitChild(sender, 60000);
}

struct WinsTest : ::testing::Test {
    // Declared first, so removed last: after everything running in the namespaces ended.
    TempDir dir, src, dst;
    Namespaces ns;
    std::string nmblookup = findTool("nmblookup");
    std::string subnet = std::to_string(getpid() % 250 + 1);
    std::string serverA = "10.213." + subnet + ".1";  // the server on segment A
    std::string serverB = "10.214." + subnet + ".1";  // and on segment B
    std::string receiverA = "10.213." + subnet + ".2";
    std::string secondReceiverA = "10.213." + subnet + ".3";
    std::string senderB = "10.214." + subnet + ".2";
    std::string broadcastB = "10.214." + subnet + ".255";
    Child nmbd;

    // The server's configuration, and the one of nmblookup in the other namespaces, where the
    // server's interfaces do not exist; both keep every file in the case's directory.
    void writeConfigs() {
        std::string dirs;
        const char* options[][2] = {
            {"lock directory", "lock"},  {"state directory", "state"}, {"cache directory", "cache"},
            {"pid directory", "pid"},    {"private dir", "private"},   {"ncalrpc dir", "ncalrpc"},
            {"nmbd:socket dir", "nmbd"},
        };
        for (auto [option, d] : options) {
            makeDirs(dir / d);
            dirs += std::string("  ") + option + " = " + dir / d + "\n";
        }
        makeDirs(dir / "log");
        std::string ttl = std::to_string(WINS_TTL_S);
        writeFile(dir / "smb.conf",
                  "[global]\n"
                  "  netbios name = SKIFWINS\n"
                  "  workgroup = SKIFTEST\n"
                  "  wins support = yes\n"
                  "  min wins ttl = " +
                      ttl +
                      "\n"
                      "  max wins ttl = " +
                      ttl +
                      "\n"
                      "  interfaces = " +
                      ns.name("sa") + " " + ns.name("sb") +
                      "\n"
                      "  bind interfaces only = yes\n"
                      "  local master = no\n"
                      "  domain master = no\n"
                      "  preferred master = no\n"
                      "  dns proxy = no\n" +
                      dirs);
        writeFile(dir / "client.conf", "[global]\n" + dirs);
    }

    // Asks the server from segment B for name (type 00); nmblookup's output.
    std::string lookUp(const std::string& name, int* rc) {
        Child c =
            ns.start("b", nmblookup,
                     {"-s", dir / "client.conf", "-U", serverB, "--recursion", name + "#00"}, {});
        *rc = waitChild(&c, COMMAND_MS);
        return c.output;
    }

    bool resolves(const std::string& name, const std::string& address) {
        int rc;
        std::string out = lookUp(name, &rc);
        return rc == 0 && hasText(out, address + " " + name + "<00>");
    }

    void SetUp() override {
        std::string missing = missingFor({"ip", "nmbd", "nmblookup", "python3"});
        if (!missing.empty()) GTEST_SKIP() << missing;
        ASSERT_TRUE(ns.add("s") && ns.add("a") && ns.add("b"));
        ASSERT_TRUE(ns.link("s", serverA, "a", receiverA));
        ASSERT_TRUE(ns.link("s", serverB, "b", senderB));
        ASSERT_TRUE(ns.addAddress("a", "as", secondReceiverA));
        ASSERT_TRUE(ns.run({"-n", ns.name("a"), "route", "add", "default", "via", serverA}));
        ASSERT_TRUE(ns.run({"-n", ns.name("b"), "route", "add", "default", "via", serverB}));
        ASSERT_TRUE(ns.run(
            {"netns", "exec", ns.name("s"), "sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward"}));
        writeConfigs();
        nmbd = ns.start(
            "s", findTool("nmbd"),
            {"--foreground", "--no-process-group", "-s", dir / "smb.conf", "-l", dir / "log"}, {});
        // Ready once it answers a node status request.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(SERVER_START_MS);
        while (!answersStatus() && std::chrono::steady_clock::now() < until) sleepMs(250);
        ASSERT_TRUE(answersStatus()) << readFile(dir / "log/log.nmbd");
    }

    bool answersStatus() {
        Child c = ns.start("b", nmblookup, {"-s", dir / "client.conf", "-A", serverB}, {});
        return waitChild(&c, COMMAND_MS) == 0 && hasText(c.output, "SKIFWINS");
    }
};

TEST_F(WinsTest, ServerBringsSegmentsTogetherAndGuardsTheName) {
    writeFile(src / "A.TXT", "through the name server");

    // The receiver is an H-node by default, since it has a name server.
    auto registered = std::chrono::steady_clock::now();
    Child receiver = startReceiver(&ns, "a", workstation("JACK", receiverA, serverA, ""), dst.path);
    ASSERT_TRUE(hasText(receiver.output, WAITING_LINE)) << receiver.output;
    EXPECT_TRUE(resolves("JACK_SKIFRCV", receiverA));

    // Segment B's broadcasts never reach segment A: only the server can lead the P-node there,
    // and a P-node broadcasts nothing at all.
    Child watch = ns.start("b", findTool("python3"), {"-c", BROADCAST_WATCH, broadcastB}, {});
    ASSERT_TRUE(waitForOutput(&watch, "watching\n", COMMAND_MS)) << watch.output;
    Child sender;
    EXPECT_EQ(0, runSender(&ns, &sender, "b", workstation("JOE", senderB, serverB, "P"), src.path))
        << sender.output;
    EXPECT_EQ("through the name server", readFile(dst / "A.TXT"));
    killChild(&watch, SIGTERM);
    waitChild(&watch, COMMAND_MS);
    EXPECT_FALSE(hasText(watch.output, "from " + senderB + ":")) << watch.output;

    Child second = ns.start("a", programPath(), {"FROM:JOE", dst.path, "/L"},
                            workstation("JACK", secondReceiverA, serverA, "H"));
    EXPECT_NE(0, waitChild(&second, 60000));
    EXPECT_TRUE(hasText(second.output, "NETBIOS Add Name failed. RC=x16")) << second.output;

    // Two TTLs after the registration the server still holds the name: it was refreshed.
    std::this_thread::sleep_until(registered + std::chrono::seconds(2 * WINS_TTL_S + 1));
    EXPECT_TRUE(resolves("JACK_SKIFRCV", receiverA));

    pressKey(&receiver);
    EXPECT_EQ(1, waitChild(&receiver, 30000)) << receiver.output;  // ended by the key
    int rc;
    std::string out = lookUp("JACK_SKIFRCV", &rc);
    EXPECT_NE(0, rc) << out;
    EXPECT_FALSE(hasText(out, "JACK_SKIFRCV<00>")) << out;
}

// An H-node whose name server does not answer finds a receiver on its own segment by broadcast.
TEST(WinsFallback, HNodeWithASilentServerFindsAReceiverByBroadcast) {
    std::string missing = missingFor({"ip"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    TempDir src, dst;
    Namespaces ns;
    std::string net = "10.215." + std::to_string(getpid() % 250 + 1) + ".";
    ASSERT_TRUE(ns.add("a") && ns.add("c"));
    ASSERT_TRUE(ns.link("a", net + "2", "c", net + "3"));
    ASSERT_TRUE(ns.addAddress("a", "ac", net + "9"));  // nothing listens on its port 137
    writeFile(src / "B.TXT", "by broadcast");

    Child receiver = startReceiver(&ns, "a", workstation("JACK", net + "2", "", ""), dst.path);
    ASSERT_TRUE(hasText(receiver.output, WAITING_LINE)) << receiver.output;
    Child sender;
    EXPECT_EQ(0,
              runSender(&ns, &sender, "c", workstation("JOE", net + "3", net + "9", "H"), src.path))
        << sender.output;
    EXPECT_EQ("by broadcast", readFile(dst / "B.TXT"));
    pressKey(&receiver);
    EXPECT_EQ(1, waitChild(&receiver, 30000)) << receiver.output;  // ended by the key
}

}  // namespace
