// An interface address added without a broadcast address, as containers and namespaces often
// have them: the adapter named by its interface broadcasts to its subnet's broadcast address
// all the same, and a real sender finds a real receiver. Namespaces of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/namespaces.h"
#include "support/testDirs.h"
#include "support/testNet.h"
#include "support/workstations.h"

namespace {

struct Subnet {
    const char* name;
    int prefixLength;
    const char* senderAddress;
    const char* receiverAddress;
};

void PrintTo(const Subnet& s, std::ostream* os) {
    *os << s.name;
}

// A /31 has no broadcast address of its own: the limited broadcast reaches the link's other end.
const Subnet SUBNETS[] = {
    {"Prefix24", 24, "10.29.0.1", "10.29.0.2"},
    {"Prefix31", 31, "10.29.0.0", "10.29.0.1"},
};

struct SubnetBroadcast : ::testing::TestWithParam<Subnet> {};

}  // namespace

TEST_P(SubnetBroadcast, SenderFindsTheReceiverByTheInterfaceName) {
    std::string missing = missingFor({});
    if (!missing.empty()) GTEST_SKIP() << missing;
    const Subnet& s = GetParam();
    Namespaces ns;
    ASSERT_TRUE(ns.add("s") && ns.add("r"));
    ASSERT_TRUE(ns.link("s", s.senderAddress, "r", s.receiverAddress, s.prefixLength, false));
    TestNet net;
    auto env = [&](const std::string& id, const std::string& device) {
        return std::vector<std::string>{"SKIFLINK_ID=" + id, "NETBIOS_LANA0=" + ns.name(device),
                                        "NETBIOS_NAME_PORT=" + std::to_string(net.namePort),
                                        "NETBIOS_SESSION_PORT=" + std::to_string(net.sessionPort)};
    };
    TempDir src, dst;
    writeFile(src / "notes.txt", "found by the subnet's broadcast\n");
    Child receiver =
        ns.start("r", programPath(), {"FROM:JOE", dst.path, "/X", "/L"}, env("JACK", "rs"));
    ASSERT_TRUE(waitForOutput(&receiver, WAITING_LINE, 15000)) << receiver.output;
    Child sender =
        ns.start("s", programPath(), {src / "notes.txt", "TO:JACK", "/L"}, env("JOE", "sr"));
    EXPECT_EQ(0, waitChild(&sender, 30000)) << sender.output;
    EXPECT_EQ(0, waitChild(&receiver, 30000)) << receiver.output;
    EXPECT_EQ("found by the subnet's broadcast\n", readFile(dst / "notes.txt")) << sender.output;
}

INSTANTIATE_TEST_SUITE_P(Subnets, SubnetBroadcast, ::testing::ValuesIn(SUBNETS),
                         [](const ::testing::TestParamInfo<Subnet>& info) {
                             return std::string(info.param.name);
                         });
