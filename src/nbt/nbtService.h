// The NetBIOS service of this process: its adapters, its service thread, and the door through
// which the control-block interface hands it every command.
#pragma once

#include <cstdint>

#include "netbios/ncb.h"

// Carries out the command of ncb and returns its return code, which is also in ncb_retcode.
// A no-wait LISTEN returns NRC_PENDING and is completed later by the service thread.
uint8_t nbtSubmit(NCB* ncb);

// The addresses that an adapter set up by RESET finds names with (host byte order): its own,
// its broadcast address (0 for a P-node, which never broadcasts) and the name server (0 for
// none). False when the adapter is not set up. For what the program tells its user.
bool nbtAdapterAddresses(uint8_t lana, uint32_t* address, uint32_t* broadcast, uint32_t* server);
