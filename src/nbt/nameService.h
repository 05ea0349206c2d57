// The B-node name operations that run on the caller's thread (registration, query, release)
// and the service thread's answers to the datagrams that reach the name port.
#pragma once

#include <cstdint>

#include "nbt/adapter.h"

constexpr int BROADCAST_TRIES = 3;
constexpr int BROADCAST_RETRY_MS = 250;

// ADD NAME: NRC_NAME_IN_USE when a node that owns the name objects.
uint8_t registerName(Adapter* a, const uint8_t name[NB_NAME_SIZE]);
// DELETE NAME: NRC_NAME_NOT_FOUND, with nothing sent, for a name not in the table.
uint8_t releaseName(Adapter* a, const uint8_t name[NB_NAME_SIZE]);
// The address of the node that owns name; NRC_NO_ANSWER when none answers.
uint8_t queryName(Adapter* a, const uint8_t name[NB_NAME_SIZE], uint32_t* address);
// Reads every datagram waiting on fd and answers those meant for our names.
void serveNameSocket(Adapter* a, int fd);
