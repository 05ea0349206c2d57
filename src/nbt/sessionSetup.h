// Opening sessions: the caller's CALL, and the service thread's answer to a SESSION REQUEST
// that arrives at the listener.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nbt/adapter.h"

// A caller gives up on a called node that does not answer its connection or request after this
// long.
constexpr int HANDSHAKE_LIMIT_MS = 10000;

// Resolves, connects and asks for the session; on NRC_GOOD ncb_lsn holds its number.
// NRC_SESSION_REJECTED when the called node refuses (or retargets more than once).
uint8_t callSession(Adapter* a, NCB* ncb);
// Completes the matching pending LISTEN with the connection fd, or refuses the request;
// either way fd is taken over.
void answerSessionRequest(Adapter* a, int fd, const uint8_t* trailer, size_t len);
