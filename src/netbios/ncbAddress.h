// Addresses in the 32-bit ncb_buffer field: a handle that NetBIOS maps back to the pointer.
#pragma once

#include <cstdint>

// Every command that carries a buffer (SEND, RECEIVE, and CANCEL with the NCB to cancel) is
// resolved by NetBIOS before the command returns, so a handle need only outlive one command.
uint32_t ncbAddressOf(void* p);
// The pointer behind a handle, or null for 0 or a handle that is no longer known.
void* ncbAddressTarget(uint32_t handle);
