// A peer that vanishes without closing its connection: two network namespaces of the test's
// own, joined by a veth pair, and every packet of one side dropped by nftables inside its
// namespace, while the built program runs on both sides.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/faultLog.h"
#include "support/process.h"
#include "support/testDirs.h"
#include "support/testNet.h"

namespace {

enum Side { SENDING = 0, RECEIVING = 1 };

std::string ipCommand() {
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (access(p, X_OK) == 0) return p;
    return "ip";
}

bool run(const std::string& command) {
    return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Two namespaces on 10.77.0.0/24 that exist for one test case and go with it, also when the
// case fails; deleting a namespace takes its end of the veth pair and its nft tables along.
struct NamespacePair {
    std::string name[2];
    std::string address[2] = {"10.77.0.1", "10.77.0.2"};
    bool ready = false;

    NamespacePair() {
        std::string tag = std::to_string(getpid());
        name[SENDING] = "skiflink-" + tag + "-s";
        name[RECEIVING] = "skiflink-" + tag + "-r";
        removeAll();
        std::string ip = ipCommand();
        std::string vs = "sk" + tag + "s", vr = "sk" + tag + "r";
        ready = run(ip + " netns add " + name[SENDING]) &&
                run(ip + " netns add " + name[RECEIVING]) &&
                run(ip + " link add " + vs + " netns " + name[SENDING] + " type veth peer name " +
                    vr + " netns " + name[RECEIVING]);
        const std::string dev[2] = {vs, vr};
        for (int s = 0; s < 2 && ready; ++s) {
            std::string in = ip + " -n " + name[s] + " ";
            ready =
                run(in + "addr add " + address[s] + "/24 broadcast 10.77.0.255 dev " + dev[s]) &&
                run(in + "link set " + dev[s] + " up") && run(in + "link set lo up");
        }
    }
    ~NamespacePair() { removeAll(); }
    void removeAll() {
        for (const std::string& n : name) run(ipCommand() + " netns del " + n);
    }

    // From now on the side neither sends nor receives a packet, as if its cable were pulled.
    bool cut(Side s) {
        return run(
            ipCommand() + " netns exec " + name[s] +
            " nft 'add table inet skiflink_cut; "
            "add chain inet skiflink_cut in { type filter hook input priority 0; policy drop; }; "
            "add chain inet skiflink_cut out { type filter hook output priority 0; policy drop; "
            "}'");
    }

    Child start(Side s, const std::string& id, const TestNet& net, std::vector<std::string> args) {
        args.push_back("/L");
        args.insert(args.begin(), {"netns", "exec", name[s], programPath()});
        return startChild(ipCommand(), args,
                          {"SKIFLINK_ID=" + id, "NETBIOS_LANA0=" + address[s] + "/10.77.0.255",
                           "NETBIOS_NAME_PORT=" + std::to_string(net.namePort),
                           "NETBIOS_SESSION_PORT=" + std::to_string(net.sessionPort)});
    }
};

constexpr char WAITING[] = "\nWaiting for files to be sent - Press any key to exit";
constexpr long long BIG_FILE_BYTES = 64ll << 20;

bool has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
}

struct VanishingPeer : ::testing::Test {
    TestNet net;
    TempDir src;
    TempDir dst;
    Child receiver;
    Child sender;
    std::unique_ptr<NamespacePair> ns;  // made by the case, gone after its processes
    std::chrono::steady_clock::time_point cutAt;

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "network namespaces and nftables need root";
        std::string chunk(1 << 20, 'v');
        std::string all;
        while (all.size() < size_t(BIG_FILE_BYTES)) all += chunk;
        writeFile(src / "BIG.BIN", all);
    }
    void TearDown() override {
        killChild(&receiver, SIGKILL);
        killChild(&sender, SIGKILL);
        waitChild(&receiver, 10000);
        waitChild(&sender, 10000);
    }
    // Starts the transfer of BIG.BIN and cuts the side off once its data is arriving.
    void cutDuringTransfer(Side side) {
        ns = std::make_unique<NamespacePair>();
        ASSERT_TRUE(ns->ready) << "could not set up the network namespaces";
        receiver = ns->start(RECEIVING, "JACK", net, {"FROM:JOE", dst.path, "/X"});
        ASSERT_TRUE(waitForOutput(&receiver, WAITING, 15000)) << receiver.output;
        sender = ns->start(SENDING, "JOE", net, {src / "BIG.BIN", "TO:JACK"});
        ASSERT_TRUE(waitForOpenFileBytes(receiver.pid, dst.path, 1 << 20, 30000))
            << receiver.output << sender.output;
        // The receiver pauses while the cable is pulled, so that the file is still far from
        // complete when it is.
        kill(receiver.pid, SIGSTOP);
        bool cut = ns->cut(side);
        cutAt = std::chrono::steady_clock::now();
        kill(receiver.pid, SIGCONT);
        ASSERT_TRUE(cut);
    }
    std::string secondsSinceCut() {
        using namespace std::chrono;
        return std::to_string(duration_cast<seconds>(steady_clock::now() - cutAt).count()) + " s";
    }
};

}  // namespace

TEST_F(VanishingPeer, SenderGivesUpOnAReceiverThatVanished) {
    ASSERT_NO_FATAL_FAILURE(cutDuringTransfer(RECEIVING));
    // The SEND under way times out 20 seconds after it began, then the session is over. The
    // bound leaves room for a slow machine, not for a second time-out: a SEND whose frame
    // went out in part must not wait the whole time-out again for the rest.
    EXPECT_TRUE(waitForOutput(&sender, "** ERROR ** NETBIOS Send failed. RC=x05", 35000))
        << sender.output;
    std::string reported = secondsSinceCut();
    int rc = waitChild(&sender, 35000);
    std::string ended = secondsSinceCut();
    EXPECT_EQ(32, rc) << sender.output;
    EXPECT_FALSE(fileExists(dst / "BIG.BIN"));
    faultSummary("receiver's packets dropped in the middle of a 64 MB file",
                 "sender reported SEND timed out after " + reported + " and ended " +
                     std::to_string(rc) + " after " + ended);
}

TEST_F(VanishingPeer, ReceiverFindsOutThatTheSenderVanished) {
    ASSERT_NO_FATAL_FAILURE(cutDuringTransfer(SENDING));
    // The receiver's session never times out: its keep-alive after 30 idle seconds goes
    // unacknowledged, and 60 seconds later the connection is given up. Two minutes is the
    // promise, the bound adds room for a slow machine.
    int rc = waitChild(&receiver, 150000);
    std::string took = secondsSinceCut();
    EXPECT_EQ(33, rc) << receiver.output;
    EXPECT_TRUE(has(receiver.output, "(File copied)\n** ERROR ** NETBIOS Receive failed. RC=x18"))
        << receiver.output;
    EXPECT_FALSE(fileExists(dst / "BIG.BIN"));
    faultSummary("sender's packets dropped in the middle of a 64 MB file",
                 "receiver reported RECEIVE failed (session ended abnormally) and ended " +
                     std::to_string(rc) + " after " + took);
}
