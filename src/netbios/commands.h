// The program's only door to NetBIOS: one routine per command that it issues.
#pragma once

#include <cstdint>

#include "netbios/ncb.h"

// False on Linux; the machine mode is asked of the platform once per process.
bool isRealMode();

// Hands a filled NCB to the NetBIOS service; returns when a wait command has completed or a
// no-wait command has been accepted.
uint16_t nbSubmit(NCB* ncb);

// Each returns the command's NetBIOS return code (0 success, 0xFF pending).
uint8_t nbReset(uint8_t adapter, uint8_t sessions, uint8_t commands);
uint8_t nbAddName(uint8_t adapter, const char* name);
uint8_t nbDeleteName(uint8_t adapter, const char* name);
uint8_t nbCall(uint8_t adapter, const char* localName, const char* remoteName, uint8_t* session);
// With post, the NetBIOS service calls it once the LISTEN has completed (see NcbPost).
uint8_t nbListenNoWait(uint8_t adapter, const char* localName, const char* remoteName, NCB* ncb,
                       NcbPost post = nullptr);
uint8_t nbCancel(uint8_t adapter, NCB* target);
uint8_t nbSend(uint8_t adapter, uint8_t session, const void* buffer, uint16_t length);
// A SEND without wait: this service completes it at once too (the buffer is free again), and
// lets the message go out together with those after it, by the session's next RECEIVE.
uint8_t nbSendNoWait(uint8_t adapter, uint8_t session, const void* buffer, uint16_t length);
uint8_t nbReceive(uint8_t adapter, uint8_t session, void* buffer, uint16_t capacity,
                  uint16_t* length);
uint8_t nbHangUp(uint8_t adapter, uint8_t session);

// What an adapter set up by RESET finds names with, in host byte order, for what the program
// tells its user: its own address, the broadcast address (0 when it only asks a name server)
// and the name server (0 for none). False when the adapter is not set up. The service
// (nbt/) answers it, as it takes the NCBs of nbSubmit.
struct AdapterAddresses {
    uint32_t address;
    uint32_t broadcast;
    uint32_t nameServer;
};
bool nbAdapterAddresses(uint8_t adapter, AdapterAddresses* addresses);
