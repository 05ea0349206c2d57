// The name operations that run on the caller's thread (registration, query, release), the
// service thread's answers to the datagrams that reach the name port, and its refreshes of
// the names that a name server holds.
#pragma once

#include <cstdint>

#include "nbt/adapter.h"

constexpr int BROADCAST_TRIES = 3;
constexpr int BROADCAST_RETRY_MS = 250;
// A name server answers at once or not at all; this bounds the wait for one that is down.
constexpr int SERVER_TRIES = 3;
constexpr int SERVER_RETRY_MS = 500;

// ADD NAME: NRC_NAME_IN_USE when a node that owns the name objects or the name server
// refuses it; a P-node whose name server does not answer gets NRC_NO_ANSWER.
uint8_t registerName(Adapter* a, const uint8_t name[NB_NAME_SIZE]);
// DELETE NAME: NRC_NAME_NOT_FOUND, with nothing sent, for a name not in the table.
uint8_t releaseName(Adapter* a, const uint8_t name[NB_NAME_SIZE]);
// The address of the node that owns name; NRC_NO_ANSWER when none answers.
uint8_t queryName(Adapter* a, const uint8_t name[NB_NAME_SIZE], uint32_t* address);
// Reads every datagram waiting on fd and answers those meant for our names.
void serveNameSocket(Adapter* a, int fd);
// Sends a NAME REFRESH REQUEST for every name whose refresh is due.
void refreshNames(Adapter* a, uint64_t nowMs);
// Reads the name server's answers to our refreshes.
void readRefreshAnswers(Adapter* a);
