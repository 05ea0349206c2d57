// The NetBIOS service of this process: its adapters, its service thread, and the door through
// which the control-block interface hands it every command.
#pragma once

#include <cstdint>

#include "netbios/ncb.h"

// Carries out the command of ncb and returns its return code, which is also in ncb_retcode.
// A no-wait LISTEN returns NRC_PENDING and is completed later by the service thread.
uint8_t nbtSubmit(NCB* ncb);
