// Configuration of the NetBIOS service: parsing its environment texts and choosing the
// adapter's addresses, as pure functions, and the one routine that reads the machine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nbt/nbName.h"

constexpr int ADAPTER_COUNT = 2;
constexpr int INTERFACE_NAME_SIZE = 16;
constexpr uint16_t DEFAULT_NAME_PORT = 137;
constexpr uint16_t DEFAULT_SESSION_PORT = 139;
// A sender gives up on a receiver after 20 s, so a caller that says nothing for this long is
// no sender at work.
constexpr uint32_t DEFAULT_RECEIVE_LIMIT_S = 120;
constexpr uint32_t RECEIVE_LIMIT_MAX_S = 86400;

// How names are registered and found: by broadcast only (B), through the name server only (P),
// or through the name server first and by broadcast when it cannot help (H).
enum NodeType : uint8_t {
    NODE_B = 0,
    NODE_P = 1,
    NODE_H = 2,
};

enum ConfigStatus : int {
    CONFIG_OK = 0,
    CONFIG_INVALID = 1,     // a text that is not what the variable takes
    CONFIG_NO_ADAPTER = 2,  // nothing configured, or no interface or address that fits
};

// What NETBIOS_LANAn names: an interface, or an address with or without a broadcast address.
struct AdapterSetting {
    char interfaceName[INTERFACE_NAME_SIZE];  // empty when an address was given
    uint32_t address;                         // host byte order
    uint32_t broadcast;
    bool hasBroadcast;
};

// One IPv4 address of an interface, as the machine lists them. An address added without a
// broadcast address lists the address itself there.
struct InterfaceAddress {
    char name[INTERFACE_NAME_SIZE];
    uint32_t address;
    uint32_t broadcast;
    bool hasBroadcast;  // the interface broadcasts (it is no point-to-point link)
    uint8_t prefixLength = 32;
};

struct NbtConfig {
    uint32_t address;
    uint32_t broadcast;
    uint16_t namePort;
    uint16_t sessionPort;
    char scope[NB_SCOPE_SIZE];
    uint8_t nodeType;
    uint32_t server;  // the name server, host byte order; 0 for none
    uint16_t serverPort;
    uint32_t receiveLimitMs;  // a RECEIVE on a listening side without time-out; 0 for none
};

// "eth0", "127.0.0.2" or "198.51.100.7/198.51.100.255".
int parseAdapterText(const char* text, AdapterSetting* setting);
// Decimal 1 to 65535; null or empty gives the default.
int parsePortText(const char* text, uint16_t defaultPort, uint16_t* port);
// The name server: "192.0.2.9" or "192.0.2.9:1137"; null or empty is none (address 0).
int parseServerText(const char* text, uint32_t* address, uint16_t* port);
// "B", "P" or "H" in either case; null or empty gives H with a name server and B without one.
// P and H need a name server.
int parseNodeTypeText(const char* text, bool hasServer, uint8_t* nodeType);
// Whole seconds from 0 (no limit) to RECEIVE_LIMIT_MAX_S, as milliseconds; null or empty
// gives the default.
int parseLimitText(const char* text, uint32_t defaultSeconds, uint32_t* ms);
// Null or empty is no scope.
int parseScopeText(const char* text, char scope[NB_SCOPE_SIZE]);
// The broadcast address of a subnet that has none set: all host bits set, up to a prefix of 30
// bits. A /31 (a link of two, which has no broadcast address of its own) and a /32 broadcast
// to 255.255.255.255, which Linux sends out of the interface that holds the sending address.
uint32_t subnetBroadcast(uint32_t address, unsigned prefixLength);
// The adapter's address and broadcast address. A 127.x address without a broadcast address
// broadcasts to 127.255.255.255 (Linux delivers that to every socket bound to the port there);
// another address takes the broadcast address of the interface that holds it, or where it has
// none, the one of its subnet.
int resolveAdapter(const AdapterSetting& setting, const InterfaceAddress* list, size_t count,
                   uint32_t* address, uint32_t* broadcast);
// The interface of the IPv4 default route in the text of /proc/net/route.
int defaultRouteInterface(const char* routeTable, char name[INTERFACE_NAME_SIZE]);

// Reads NETBIOS_LANA0/1, NETBIOS_NAME_PORT, NETBIOS_SESSION_PORT, NETBIOS_SCOPE, NETBIOS_WINS,
// NETBIOS_NODE_TYPE and NETBIOS_RECEIVE_LIMIT, and the machine's interfaces and default route.
int loadNbtConfig(uint8_t lana, NbtConfig* config);
