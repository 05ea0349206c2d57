// Reads the NetBIOS service's configuration from the environment and the machine.
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "nbt/nbtConfig.h"

namespace {

// Gathers the environment texts, the IPv4 addresses of the interfaces that are up and, if needed,
// the default route, and has the pure functions of nbtConfig judge them. loadNbtConfig runs the
// parsers one after another, keeps the first failure and lists the interfaces only when every text
// was good. The AdapterSetting parsed at the start is resolved against that list at the end.
constexpr int INTERFACE_LIST_MAX = 64;
constexpr size_t ROUTE_TABLE_MAX = 16384;

size_t listInterfaces(InterfaceAddress* list, size_t cap) {
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return 0;
    size_t n = 0;
    for (ifaddrs* i = all; i != nullptr && n < cap; i = i->ifa_next) {
        // An interface without an address is listed with a null ifa_addr.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        if ((i->ifa_flags & IFF_UP) == 0 || strlen(i->ifa_name) >= INTERFACE_NAME_SIZE) continue;
        InterfaceAddress& ia = list[n++];
        memcpy(ia.name, i->ifa_name, strlen(i->ifa_name) + 1);
        ia.address = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        ia.hasBroadcast = (i->ifa_flags & IFF_BROADCAST) != 0;
        ia.broadcast =
            ia.hasBroadcast && i->ifa_broadaddr != nullptr
                ? ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr)
                : ia.address;
        ia.prefixLength =
            i->ifa_netmask == nullptr
                ? 32
                : uint8_t(__builtin_popcount(
                      reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr));
    }
    freeifaddrs(all);
    return n;
}

int readDefaultInterface(char name[INTERFACE_NAME_SIZE]) {
    char text[ROUTE_TABLE_MAX];
    int fd = open("/proc/net/route", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return CONFIG_NO_ADAPTER;
    size_t have = 0;
    for (;;) {
        // One byte is held back for the zero byte. A full buffer makes the next read ask for 0
        // bytes, which returns 0 and ends the loop.
        ssize_t got = read(fd, text + have, sizeof text - 1 - have);
        if (got <= 0) break;
        have += size_t(got);
    }
    close(fd);
    text[have] = '\0';
    return defaultRouteInterface(text, name);
}

}  // namespace

int loadNbtConfig(uint8_t lana, NbtConfig* config) {
    memset(config, 0, sizeof *config);
    // Any lana other than 0 reads the second adapter's variable.
    const char* adapterText = getenv(lana == 0 ? "NETBIOS_LANA0" : "NETBIOS_LANA1");
    AdapterSetting setting;
    int rc = parseAdapterText(adapterText, &setting);
    // Only adapter 0 falls back to the interface of the default route; adapter 1 has to be
    // configured to exist. An invalid text is not replaced by the fallback.
    if (rc == CONFIG_NO_ADAPTER && lana == 0) rc = readDefaultInterface(setting.interfaceName);
    if (rc == CONFIG_OK)
        rc = parsePortText(getenv("NETBIOS_NAME_PORT"), DEFAULT_NAME_PORT, &config->namePort);
    if (rc == CONFIG_OK)
        rc = parsePortText(getenv("NETBIOS_SESSION_PORT"), DEFAULT_SESSION_PORT,
                           &config->sessionPort);
    if (rc == CONFIG_OK) rc = parseScopeText(getenv("NETBIOS_SCOPE"), config->scope);
    if (rc == CONFIG_OK)
        rc = parseServerText(getenv("NETBIOS_WINS"), &config->server, &config->serverPort);
    // This has to follow parseServerText, as the default type and the check of P and H depend on
    // config->server.
    if (rc == CONFIG_OK)
        rc = parseNodeTypeText(getenv("NETBIOS_NODE_TYPE"), config->server != 0, &config->nodeType);
    if (rc == CONFIG_OK)
        rc = parseLimitText(getenv("NETBIOS_RECEIVE_LIMIT"), DEFAULT_RECEIVE_LIMIT_S,
                            &config->receiveLimitMs);
    if (rc != CONFIG_OK) return rc;
    InterfaceAddress list[INTERFACE_LIST_MAX];
    size_t count = listInterfaces(list, INTERFACE_LIST_MAX);
    // If listing failed, count is 0 and only a configured 127.x address can still be resolved.
    return resolveAdapter(setting, list, count, &config->address, &config->broadcast);
}
