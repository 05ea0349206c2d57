// Parsing of the NetBIOS service's environment texts and the choice of adapter addresses.
#include "nbt/nbtConfig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns configuration texts into checked values and picks the adapter's address pair, working only
// on its arguments and keeping no state. The parsers take null or empty text as unset and report
// through ConfigStatus. An AdapterSetting from parseAdapterText, its interface name possibly
// filled in from defaultRouteInterface, goes with the machine's address list to resolveAdapter.
// Whether parseServerText found a server has to be known before parseNodeTypeText is called.
// Addresses are in host byte order throughout.
constexpr uint32_t LOOPBACK_NET = 0x7F000000;
constexpr uint32_t LOOPBACK_BROADCAST = 0x7FFFFFFF;
constexpr uint32_t LIMITED_BROADCAST = 0xFFFFFFFF;

bool isLoopback(uint32_t a) {
    return (a & 0xFF000000) == LOOPBACK_NET;
}

// Four decimal parts of 0 to 255, nothing else.
bool parseIpv4(const char* s, const char* end, uint32_t* out) {
    uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (s == end || *s != '.') return false;
            ++s;
        }
        int digits = 0;
        uint32_t n = 0;
        // Reading stops at a fourth digit, so n stays below 10000 and cannot overflow however long
        // the text is. Leading zeros are decimal: "010" is 10.
        while (s != end && *s >= '0' && *s <= '9' && digits < 4) {
            n = n * 10 + uint32_t(*s - '0');
            ++s;
            ++digits;
        }
        if (digits == 0 || digits > 3 || n > 255) return false;
        value = value << 8 | n;
    }
    if (s != end) return false;
    *out = value;
    return true;
}

}  // namespace

int parseAdapterText(const char* text, AdapterSetting* setting) {
    // Clearing first means an unset text leaves an empty interface name, which the caller may fill
    // in, and no broadcast address.
    memset(setting, 0, sizeof *setting);
    if (text == nullptr || *text == '\0') return CONFIG_NO_ADAPTER;
    const char* end = text + strlen(text);
    const char* slash = strchr(text, '/');
    if (parseIpv4(text, slash ? slash : end, &setting->address)) {
        if (slash == nullptr) return CONFIG_OK;
        if (!parseIpv4(slash + 1, end, &setting->broadcast)) return CONFIG_INVALID;
        setting->hasBroadcast = true;
        return CONFIG_OK;
    }
    if (slash != nullptr || size_t(end - text) >= sizeof setting->interfaceName)
        return CONFIG_INVALID;
    memcpy(setting->interfaceName, text, size_t(end - text) + 1);
    return CONFIG_OK;
}

int parsePortText(const char* text, uint16_t defaultPort, uint16_t* port) {
    if (text == nullptr || *text == '\0') {
        *port = defaultPort;
        return CONFIG_OK;
    }
    uint32_t n = 0;
    for (const char* s = text; *s != '\0'; ++s) {
        // Five digits at most keep n within 99999, so the range test below sees the true value.
        // Signs and blanks are refused too.
        if (*s < '0' || *s > '9' || s - text >= 5) return CONFIG_INVALID;
        n = n * 10 + uint32_t(*s - '0');
    }
    if (n == 0 || n > 65535) return CONFIG_INVALID;
    *port = uint16_t(n);
    return CONFIG_OK;
}

int parseLimitText(const char* text, uint32_t defaultSeconds, uint32_t* ms) {
    uint32_t n = defaultSeconds;
    if (text != nullptr && *text != '\0') {
        n = 0;
        for (const char* s = text; *s != '\0'; ++s) {
            if (*s < '0' || *s > '9' || s - text >= 5) return CONFIG_INVALID;
            n = n * 10 + uint32_t(*s - '0');
        }
        // The bound also keeps the product below in 32 bits: 86400 s is 86400000 ms. The default
        // is not checked against it.
        if (n > RECEIVE_LIMIT_MAX_S) return CONFIG_INVALID;
    }
    *ms = n * 1000;
    return CONFIG_OK;
}

int parseServerText(const char* text, uint32_t* address, uint16_t* port) {
    *address = 0;
    *port = DEFAULT_NAME_PORT;
    if (text == nullptr || *text == '\0') return CONFIG_OK;
    const char* end = text + strlen(text);
    const char* colon = strchr(text, ':');
    uint32_t parsed;
    if (!parseIpv4(text, colon ? colon : end, &parsed) || parsed == 0) return CONFIG_INVALID;
    // "address:" names no port; parsePortText would take its empty text for the default.
    if (colon != nullptr &&
        (colon[1] == '\0' || parsePortText(colon + 1, DEFAULT_NAME_PORT, port) != CONFIG_OK))
        return CONFIG_INVALID;
    *address = parsed;
    return CONFIG_OK;
}

int parseNodeTypeText(const char* text, bool hasServer, uint8_t* nodeType) {
    if (text == nullptr || *text == '\0') {
        *nodeType = hasServer ? NODE_H : NODE_B;
        return CONFIG_OK;
    }
    if (text[1] != '\0') return CONFIG_INVALID;
    switch (text[0]) {
        case 'B':
        case 'b':
            *nodeType = NODE_B;
            // A B-node needs no server, so it returns at once; P and H go on to the server test
            // after the switch.
            return CONFIG_OK;
        case 'P':
        case 'p':
            *nodeType = NODE_P;
            break;
        case 'H':
        case 'h':
            *nodeType = NODE_H;
            break;
        default:
            return CONFIG_INVALID;
    }
    return hasServer ? CONFIG_OK : CONFIG_INVALID;
}

int parseScopeText(const char* text, char scope[NB_SCOPE_SIZE]) {
    if (text == nullptr) text = "";
    if (!validScope(text)) return CONFIG_INVALID;
    // validScope has limited the text to NB_SCOPE_TEXT_MAX, so it fits with its zero byte.
    memcpy(scope, text, strlen(text) + 1);
    return CONFIG_OK;
}

uint32_t subnetBroadcast(uint32_t address, unsigned prefixLength) {
    // This also keeps the shift below 32, beyond which it would be undefined.
    if (prefixLength >= 31) return LIMITED_BROADCAST;
    return address | LIMITED_BROADCAST >> prefixLength;
}

// Takes the first listed entry that matches by name, or by address when no name is set, and for
// which a broadcast address can be found.
int resolveAdapter(const AdapterSetting& setting, const InterfaceAddress* list, size_t count,
                   uint32_t* address, uint32_t* broadcast) {
    for (size_t i = 0; i < count; ++i) {
        const InterfaceAddress& ia = list[i];
        bool byName = setting.interfaceName[0] != '\0';
        if (byName ? strcmp(ia.name, setting.interfaceName) != 0 : ia.address != setting.address)
            continue;
        *address = ia.address;
        // The order matters. A configured broadcast address wins, even on a point-to-point link.
        // Next comes the interface's own, where one equal to the address counts as unset. Loopback
        // is tested before the last hasBroadcast case because a loopback interface usually does
        // not broadcast and would otherwise be passed over.
        if (!byName && setting.hasBroadcast) {
            *broadcast = setting.broadcast;
        } else if (ia.hasBroadcast && ia.broadcast != ia.address) {
            *broadcast = ia.broadcast;
        } else if (isLoopback(ia.address)) {
            *broadcast = LOOPBACK_BROADCAST;
        } else if (ia.hasBroadcast) {
            // Added without "brd", as containers and namespaces often are.
            *broadcast = subnetBroadcast(ia.address, ia.prefixLength);
        } else {
            // The search goes on, since an interface may list further addresses.
            continue;  // a point-to-point address cannot carry the broadcasts of a B-node
        }
        return CONFIG_OK;
    }
    // Linux answers to every 127.x address, listed or not.
    if (setting.interfaceName[0] == '\0' && isLoopback(setting.address)) {
        *address = setting.address;
        *broadcast = setting.hasBroadcast ? setting.broadcast : LOOPBACK_BROADCAST;
        return CONFIG_OK;
    }
    return CONFIG_NO_ADAPTER;
}

int defaultRouteInterface(const char* routeTable, char name[INTERFACE_NAME_SIZE]) {
    // Lines after the heading: Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    const char* line = strchr(routeTable, '\n');
    // Each round steps past a newline, which skips the heading first. After the last newline the
    // line is empty, matches nothing and ends the loop.
    while (line != nullptr) {
        ++line;
        char iface[INTERFACE_NAME_SIZE];
        unsigned long destination, mask;
        unsigned flags;
        if (sscanf(line, "%15s %lx %*x %x %*d %*d %*d %lx", iface, &destination, &flags,
                   &mask) == 4 &&
            destination == 0 && mask == 0 && (flags & 0x1) != 0) {  // RTF_UP
            memcpy(name, iface, strlen(iface) + 1);
            return CONFIG_OK;
        }
        line = strchr(line, '\n');
    }
    return CONFIG_NO_ADAPTER;
}
