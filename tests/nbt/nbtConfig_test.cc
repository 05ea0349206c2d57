// The NetBIOS service's configuration texts and the choice of adapter addresses.
#include "nbt/nbtConfig.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace {

// Checks how configuration texts become settings, and how a setting and a list of interfaces give
// the address and broadcast address to use. The parsers take the text as an argument, null or
// empty meaning unset, and return a CONFIG_ code with the value in an output argument.
// resolveAdapter works on the AdapterSetting that parseAdapterText fills, so the two run in that
// order. Interfaces and the routing table are handed in as data, which keeps the results
// independent of the machine running the tests.
TEST(NbtConfig, AdapterTexts) {
    struct Row {
        const char* text;
        int rc;
        const char* interfaceName;
        uint32_t address;
        bool hasBroadcast;
        uint32_t broadcast;
    } rows[] = {
        {"eth0", CONFIG_OK, "eth0", 0, false, 0},
        {"127.0.0.2", CONFIG_OK, "", 0x7F000002, false, 0},
        {"127.1.2.3/127.1.255.255", CONFIG_OK, "", 0x7F010203, true, 0x7F01FFFF},
        {"", CONFIG_NO_ADAPTER, "", 0, false, 0},
        {nullptr, CONFIG_NO_ADAPTER, "", 0, false, 0},
        {"127.0.0.2/", CONFIG_INVALID, "", 0, false, 0},
        {"127.0.0.2/x", CONFIG_INVALID, "", 0, false, 0},
        {"eth0/127.255.255.255", CONFIG_INVALID, "", 0, false, 0},
        {"an-interface-name-too-long", CONFIG_INVALID, "", 0, false, 0},
        // Not four parts of 0 to 255: taken as an interface name, which then is not found.
        {"127.0.0.256", CONFIG_OK, "127.0.0.256", 0, false, 0},
        {"127.0.0", CONFIG_OK, "127.0.0", 0, false, 0},
    };
    for (const Row& r : rows) {
        AdapterSetting s;
        // Streaming a null char pointer is undefined, so the null row gets a printable label.
        const char* label = r.text ? r.text : "(null)";
        ASSERT_EQ(r.rc, parseAdapterText(r.text, &s)) << label;
        // The other columns of a row that expects an error are fillers and are not compared.
        if (r.rc != CONFIG_OK) continue;
        EXPECT_STREQ(r.interfaceName, s.interfaceName) << label;
        EXPECT_EQ(r.address, s.address) << label;
        EXPECT_EQ(r.hasBroadcast, s.hasBroadcast) << label;
        EXPECT_EQ(r.broadcast, s.broadcast) << label;
    }
}

// The default, 137 here, comes from the caller and applies to null and empty texts. Valid ports
// run from 1 to 65535. "000001" is refused although its value would be 1, so leading zeros cannot
// stretch a text beyond five digits.
TEST(NbtConfig, PortTexts) {
    struct Row {
        const char* text;
        int rc;
        uint16_t port;
    } rows[] = {
        {nullptr, CONFIG_OK, 137},   {"", CONFIG_OK, 137},      {"1", CONFIG_OK, 1},
        {"65535", CONFIG_OK, 65535}, {"0", CONFIG_INVALID, 0},  {"65536", CONFIG_INVALID, 0},
        {"13a", CONFIG_INVALID, 0},  {"-1", CONFIG_INVALID, 0}, {"000001", CONFIG_INVALID, 0},
    };
    for (const Row& r : rows) {
        uint16_t port = 0;
        EXPECT_EQ(r.rc, parsePortText(r.text, 137, &port)) << (r.text ? r.text : "(null)");
        if (r.rc == CONFIG_OK) {
            EXPECT_EQ(r.port, port);
        }
    }
}

// The text and the default are in seconds, the result in milliseconds: "2" gives 2000 and the
// default of 120 gives 120000. Zero is a valid limit. The highest is 86400 seconds, whose 86400000
// ms still fit in 32 bits.
TEST(NbtConfig, LimitTexts) {
    struct Row {
        const char* text;
        int rc;
        uint32_t ms;
    } rows[] = {
        {nullptr, CONFIG_OK, 120000}, {"", CONFIG_OK, 120000},        {"0", CONFIG_OK, 0},
        {"2", CONFIG_OK, 2000},       {"86400", CONFIG_OK, 86400000}, {"86401", CONFIG_INVALID, 0},
        {"99999", CONFIG_INVALID, 0}, {"000001", CONFIG_INVALID, 0},  {"2s", CONFIG_INVALID, 0},
        {"-1", CONFIG_INVALID, 0},
    };
    for (const Row& r : rows) {
        // No row expects 7, so a parser that returns CONFIG_OK without writing the result is
        // noticed, even in the row that expects 0.
        uint32_t ms = 7;
        EXPECT_EQ(r.rc, parseLimitText(r.text, 120, &ms)) << (r.text ? r.text : "(null)");
        if (r.rc == CONFIG_OK) {
            EXPECT_EQ(r.ms, ms) << (r.text ? r.text : "(null)");
        }
    }
}

TEST(NbtConfig, ScopeTexts) {
    char scope[NB_SCOPE_SIZE];
    EXPECT_EQ(CONFIG_OK, parseScopeText(nullptr, scope));
    EXPECT_STREQ("", scope);
    EXPECT_EQ(CONFIG_OK, parseScopeText("NETBIOS.COM", scope));
    EXPECT_STREQ("NETBIOS.COM", scope);
    EXPECT_EQ(CONFIG_INVALID, parseScopeText("a..b", scope));
    // This text breaks two limits at once: it is one character over the longest scope of 220, and
    // its single label is longer than 63.
    EXPECT_EQ(CONFIG_INVALID, parseScopeText(std::string(221, 'a').c_str(), scope));
}

TEST(NbtConfig, ServerTexts) {
    struct Row {
        const char* text;
        int rc;
        uint32_t address;
        uint16_t port;
    } rows[] = {
        {nullptr, CONFIG_OK, 0, 137},
        {"", CONFIG_OK, 0, 137},
        {"10.213.1.1", CONFIG_OK, 0x0AD50101, 137},
        {"10.213.1.1:1137", CONFIG_OK, 0x0AD50101, 1137},
        {"10.213.1.1:", CONFIG_INVALID, 0, 0},
        {"10.213.1.1:0", CONFIG_INVALID, 0, 0},
        {"10.213.1.1:65536", CONFIG_INVALID, 0, 0},
        {"10.213.1.1:x", CONFIG_INVALID, 0, 0},
        {"10.213.1", CONFIG_INVALID, 0, 0},
        {"wins.example", CONFIG_INVALID, 0, 0},  // no name lookups: the server is an address
        {"0.0.0.0", CONFIG_INVALID, 0, 0},
        {":137", CONFIG_INVALID, 0, 0},
    };
    for (const Row& r : rows) {
        const char* label = r.text ? r.text : "(null)";
        // Starting from 1 shows that the parser itself writes the 0 for an unset text.
        uint32_t address = 1;
        uint16_t port = 1;
        ASSERT_EQ(r.rc, parseServerText(r.text, &address, &port)) << label;
        if (r.rc != CONFIG_OK) continue;
        EXPECT_EQ(r.address, address) << label;
        EXPECT_EQ(r.port, port) << label;
    }
}

TEST(NbtConfig, NodeTypeTexts) {
    struct Row {
        const char* text;
        // Whether a server is configured decides the default, NODE_H with one and NODE_B without,
        // and also what is allowed: P and H are refused without a server, while B is accepted
        // either way. The text is exactly one letter, in upper or lower case.
        bool hasServer;
        int rc;
        uint8_t nodeType;
    } rows[] = {
        {nullptr, false, CONFIG_OK, NODE_B}, {nullptr, true, CONFIG_OK, NODE_H},
        {"", true, CONFIG_OK, NODE_H},       {"B", true, CONFIG_OK, NODE_B},
        {"b", false, CONFIG_OK, NODE_B},     {"P", true, CONFIG_OK, NODE_P},
        {"h", true, CONFIG_OK, NODE_H},      {"P", false, CONFIG_INVALID, 0},
        {"H", false, CONFIG_INVALID, 0},     {"M", true, CONFIG_INVALID, 0},
        {"HH", true, CONFIG_INVALID, 0},     {"P ", true, CONFIG_INVALID, 0},
    };
    for (const Row& r : rows) {
        const char* label = r.text ? r.text : "(null)";
        uint8_t nodeType = 0xFF;
        ASSERT_EQ(r.rc, parseNodeTypeText(r.text, r.hasServer, &nodeType))
            << label << " " << r.hasServer;
        if (r.rc == CONFIG_OK) {
            EXPECT_EQ(r.nodeType, nodeType) << label << " " << r.hasServer;
        }
    }
}

TEST(NbtConfig, AdapterAddresses) {
    const InterfaceAddress machine[] = {
        {"lo", 0x7F000001, 0, false},
        {"eth0", 0xC6336407, 0xC63364FF, true},
        {"tun0", 0x0A080001, 0, false},
        // Added without a broadcast address: the machine lists the address itself there.
        {"veth0", 0x0A010203, 0x0A010203, true, 24},
        {"veth1", 0x0A010400, 0x0A010400, true, 31},
    };
    struct Row {
        const char* text;
        int rc;
        uint32_t address;
        uint32_t broadcast;
    } rows[] = {
        {"eth0", CONFIG_OK, 0xC6336407, 0xC63364FF},
        {"lo", CONFIG_OK, 0x7F000001, 0x7FFFFFFF},
        {"198.51.100.7", CONFIG_OK, 0xC6336407, 0xC63364FF},
        {"198.51.100.7/198.51.100.127", CONFIG_OK, 0xC6336407, 0xC633647F},
        // Every 127.x address is this machine's, listed or not.
        {"127.3.4.5", CONFIG_OK, 0x7F030405, 0x7FFFFFFF},
        {"127.3.4.5/127.3.4.255", CONFIG_OK, 0x7F030405, 0x7F0304FF},
        {"wlan0", CONFIG_NO_ADAPTER, 0, 0},
        {"198.51.100.8", CONFIG_NO_ADAPTER, 0, 0},
        {"tun0", CONFIG_NO_ADAPTER, 0, 0},  // point-to-point: no broadcast to use
        {"veth0", CONFIG_OK, 0x0A010203, 0x0A0102FF},
        {"10.1.2.3", CONFIG_OK, 0x0A010203, 0x0A0102FF},
        {"10.1.2.3/10.1.2.127", CONFIG_OK, 0x0A010203, 0x0A01027F},
        {"veth1", CONFIG_OK, 0x0A010400, 0xFFFFFFFF},
    };
    for (const Row& r : rows) {
        AdapterSetting s;
        // Parsing must succeed even in the rows that expect CONFIG_NO_ADAPTER: those texts are
        // well formed, and it is the lookup among the interfaces that fails.
        ASSERT_EQ(CONFIG_OK, parseAdapterText(r.text, &s));
        uint32_t address = 0, broadcast = 0;
        EXPECT_EQ(r.rc, resolveAdapter(s, machine, std::size(machine), &address, &broadcast))
            << r.text;
        if (r.rc != CONFIG_OK) continue;
        EXPECT_EQ(r.address, address) << r.text;
        EXPECT_EQ(r.broadcast, broadcast) << r.text;
    }
}

TEST(NbtConfig, SubnetBroadcast) {
    struct Row {
        uint32_t address;
        unsigned prefixLength;
        uint32_t broadcast;
    } rows[] = {
        {0x0A010203, 24, 0x0A0102FF},  // 10.1.2.3/24
        {0x0A010203, 8, 0x0AFFFFFF},
        {0xAC100001, 12, 0xAC1FFFFF},  // 172.16.0.1/12
        {0xC0A80181, 25, 0xC0A801FF},  // the upper half of a /24
        {0xC0A80101, 30, 0xC0A80103},  // the smallest subnet with a broadcast address
        // A link of two and a lone address have none: the limited broadcast.
        {0xC0A80100, 31, 0xFFFFFFFF},
        {0xC0A80101, 31, 0xFFFFFFFF},
        {0xC0A80101, 32, 0xFFFFFFFF},
        {0x0A010203, 0, 0xFFFFFFFF},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.broadcast, subnetBroadcast(r.address, r.prefixLength))
            << std::hex << r.address << "/" << std::dec << r.prefixLength;
}

TEST(NbtConfig, DefaultRouteInterface) {
    // The layout is that of Linux's /proc/net/route, with addresses in hexadecimal. The default
    // route has destination and mask 0, which rules out eth1. Bit 0001 of the flags means up: eth9
    // has 0002 and is passed over, eth0 has 0003 and is taken.
    const char* table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth1\t006433C6\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "eth9\t00000000\t016433C6\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"  // not up
        "eth0\t00000000\t016433C6\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
    char name[INTERFACE_NAME_SIZE];
    ASSERT_EQ(CONFIG_OK, defaultRouteInterface(table, name));
    EXPECT_STREQ("eth0", name);
    // A table with routes but no default one gives the same code as an empty table.
    EXPECT_EQ(CONFIG_NO_ADAPTER,
              defaultRouteInterface("Iface\tDestination\n"
                                    "eth1\t006433C6\t00000000\t0001\t0\t0\t0\t00FFFFFF\n",
                                    name));
    EXPECT_EQ(CONFIG_NO_ADAPTER, defaultRouteInterface("", name));
}

}  // namespace
