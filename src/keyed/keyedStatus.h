// The outcomes of the keyed transfer's building blocks: key file, handshake, sealing.
#pragma once

#include "platform/privateFile.h"

enum KeyedStatus : int {
    KEYED_OK = 0,
    // The key file (the driver prints these as an error line and ends with 2).
    // The first of these are the platform's own, from reading the file.
    KEYED_FILE_MISSING = PRIVATE_FILE_MISSING,
    KEYED_FILE_NOT_PLAIN = PRIVATE_FILE_NOT_PLAIN,
    KEYED_FILE_OPEN_TO_OTHERS = PRIVATE_FILE_OPEN_TO_OTHERS,
    KEYED_FILE_FOREIGN_OWNER = PRIVATE_FILE_FOREIGN_OWNER,
    KEYED_FILE_TOO_LARGE = PRIVATE_FILE_TOO_LARGE,
    KEYED_FILE_READ_FAILED = PRIVATE_FILE_READ_FAILED,
    KEYED_FILE_BAD_LINE = 7,  // a line that is not "ID SECRET" (its number is given back)
    KEYED_FILE_SAME_ID = 8,   // two lines for one ID
    KEYED_FILE_NO_KEY = 9,    // no line for the peer and no "*" line
    // The handshake.
    KEYED_BAD_SHARE = 20,    // the peer's share is no group element, or gives the identity
    KEYED_BAD_PROOF = 21,    // the peer's confirmation does not match: it holds another secret
    KEYED_NOT_STARTED = 22,  // finished twice, or never started
    // Sealing.
    KEYED_OPEN_FAILED = 30,        // a sealed message was changed, dropped, repeated or moved
    KEYED_DIRECTION_ENDED = 31,    // a direction that failed once is not used again
    KEYED_COUNTER_EXHAUSTED = 32,  // 2^64 - 1 messages in one direction
    KEYED_NO_ROOM = 33,            // the output buffer is too small
    KEYED_CRYPTO_FAILED = 34,      // libsodium or libcrypto refused (no memory, no randomness)
};
