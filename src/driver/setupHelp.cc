// First-run help: what the error lines leave a new user to guess, for the person at the
// terminal only; the log and redirected output keep the run's own messages.
#include "driver/setupHelp.h"

#include <cstdio>

#include "cmdline/settings.h"
#include "driver/console.h"
#include "netbios/commands.h"
#include "netbios/ncb.h"
#include "protocol/statusText.h"

namespace {

struct DottedText {
    char text[16];
};

DottedText dotted(uint32_t a) {
    DottedText d;
    // Shifts bind tighter than &, so each middle part is shifted first and masked after. The top
    // byte needs no mask, since a shift by 24 leaves only eight bits.
    snprintf(d.text, sizeof d.text, "%u.%u.%u.%u", a >> 24, a >> 16 & 0xFF, a >> 8 & 0xFF,
             a & 0xFF);
    return d;
}

// "Initializing...OK" said nothing of where the name was looked for; a broadcast that does not
// reach the receiver's subnet is the usual cause.
void printCallHelp(Console* console) {
    AdapterAddresses a;
    // Without the adapter's addresses there is nothing to explain, and the call's own error line
    // stands alone.
    if (!nbAdapterAddresses(settings.adapter, &a)) return;
    // This sentence is left open for one of the three branches below to finish. The text pointer
    // refers to a temporary that lives until the end of the whole call, so it must not be kept for
    // a later statement.
    printTerminalNote(console,
                      "\nNobody answered for %s. This adapter (NETBIOS_LANA%u) has the address %s",
                      identityOf(RECEIVER), unsigned(settings.adapter), dotted(a.address).text);
    // A zero address means that way of looking was not used, and each branch names only the
    // addresses that were. With both at zero this first branch is taken, so the order of the tests
    // matters.
    if (a.nameServer == 0)
        printTerminalNote(
            console,
            "\nand asked by broadcast to %s: is the receiver running on that subnet?\nOn "
            "another subnet it is found through a name server (NETBIOS_WINS).",
            dotted(a.broadcast).text);
    else if (a.broadcast == 0)
        printTerminalNote(
            console,
            "\nand asked the name server %s: is the receiver running, and registered\nwith "
            "that server?",
            dotted(a.nameServer).text);
    else
        printTerminalNote(
            console,
            "\nand asked the name server %s, then by broadcast to %s:\nis the receiver "
            "running, and registered with that server or on that subnet?",
            dotted(a.nameServer).text, dotted(a.broadcast).text);
}

}  // namespace

// status tells which step of the start failed, and rc the cause within it. A new status needs its
// own case, or the user gets no hint.
void printSetupHelp(Console* console, int status, uint8_t rc) {
    switch (status) {
        case ST_RESET_FAILED:
            // A wrong adapter number or setting and a port that cannot be opened both end in a
            // failed reset; only rc separates them.
            if (rc == NRC_INVALID_LANA)
                printTerminalNote(
                    console,
                    "\nNo usable adapter: set NETBIOS_LANA0 (NETBIOS_LANA1 with /A) to an "
                    "interface name\nor an IPv4 address of this machine, and check "
                    "NETBIOS_WINS and NETBIOS_NODE_TYPE\nwhen they are set (see \"man "
                    "skiflink\").");
            else
                printTerminalNote(
                    console,
                    "\nThe NetBIOS ports could not be opened: look at NETBIOS_NAME_PORT "
                    "and\nNETBIOS_SESSION_PORT (137 and 139 unless set); ports below 1024 "
                    "need root or\nCAP_NET_BIND_SERVICE.");
            break;
        case ST_ADD_NAME_FAILED:
            // A name held by another station, a silent name server and everything else need
            // different remedies, so the last branch has to stay general.
            if (rc == NRC_NAME_IN_USE)
                printTerminalNote(
                    console,
                    "\nAnother %s on this network already uses SKIFLINK_ID=%s: give this "
                    "workstation\nits own SKIFLINK_ID, or end the other one.",
                    settings.role == RECEIVER ? "receiver" : "sender", identityOf(settings.role));
            else if (rc == NRC_NO_ANSWER)
                printTerminalNote(
                    console,
                    "\nThe NetBIOS name server did not answer: look at NETBIOS_WINS, or "
                    "set\nNETBIOS_NODE_TYPE=H to go on by broadcast when it is away.");
            else
                printTerminalNote(
                    console,
                    "\nThe name could not be registered: look at NETBIOS_LANA0, "
                    "NETBIOS_NAME_PORT and\nNETBIOS_SCOPE; ports below 1024 need root or "
                    "CAP_NET_BIND_SERVICE.");
            break;
        case ST_CALL_FAILED:
            // The addresses explain only a call that nobody answered; other call failures get no
            // hint here.
            if (rc == NRC_NO_ANSWER) printCallHelp(console);
            break;
        // Comes from the parsing of the command line, before a NetBIOS command has run, so rc
        // plays no part.
        case ST_ID_NOT_FOUND:
            printTerminalNote(console,
                              "\nName this workstation first, as in the README's example:\n"
                              "    export SKIFLINK_ID=JOE");
            break;
        default:
            break;
    }
}
