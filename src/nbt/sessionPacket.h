// Session service packets: the 4-byte header and the trailers of the handshake.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nbt/nbName.h"

// Session packet: | TYPE (8) | FLAGS (8, low bit extends LENGTH) | LENGTH (16) | TRAILER |
enum SessionType : uint8_t {
    SESSION_MESSAGE = 0x00,
    SESSION_REQUEST = 0x81,
    SESSION_POSITIVE = 0x82,
    SESSION_NEGATIVE = 0x83,
    SESSION_RETARGET = 0x84,
    SESSION_KEEP_ALIVE = 0x85,
};

// Error codes of a NEGATIVE SESSION RESPONSE.
enum SessionRefusal : uint8_t {
    REFUSE_NOT_LISTENING_ON_CALLED = 0x80,
    REFUSE_NOT_LISTENING_FOR_CALLING = 0x81,
    REFUSE_CALLED_NOT_PRESENT = 0x82,
    REFUSE_INSUFFICIENT_RESOURCES = 0x83,
    REFUSE_UNSPECIFIED = 0x8F,
};

constexpr size_t SESSION_HEADER_SIZE = 4;
constexpr uint32_t SESSION_LENGTH_MAX = 0x1FFFF;
// A SESSION REQUEST carries two encoded names.
constexpr size_t SESSION_REQUEST_TRAILER_MAX = 2 * NB_ENCODED_NAME_MAX;

struct SessionHeader {
    uint8_t type;
    uint32_t length;  // of the trailer, at most SESSION_LENGTH_MAX
};

// RETARGET SESSION RESPONSE trailer: | RETARGET_IP_ADDRESS (32) | PORT (16) |
struct Retarget {
    uint32_t address;  // host byte order
    uint16_t port;
};

void encodeSessionHeader(uint8_t type, uint32_t length, uint8_t out[SESSION_HEADER_SIZE]);
// WIRE_MALFORMED for an unknown type, reserved flag bits, or a length that the type does not
// allow (the responses and the keep-alive have fixed lengths).
int decodeSessionHeader(const uint8_t* in, size_t len, SessionHeader* h);

// The whole SESSION REQUEST packet, header included: | CALLED NAME | CALLING NAME |
int encodeSessionRequest(const uint8_t called[NB_NAME_SIZE], const uint8_t calling[NB_NAME_SIZE],
                         const char* scope, uint8_t* out, size_t cap, size_t* used);
// Decodes a SESSION REQUEST trailer; both names must use the same scope.
int decodeSessionRequest(const uint8_t* trailer, size_t len, uint8_t called[NB_NAME_SIZE],
                         uint8_t calling[NB_NAME_SIZE], char scope[NB_SCOPE_SIZE]);

// The whole NEGATIVE SESSION RESPONSE (5 bytes): | ERROR_CODE (8) |
void encodeNegativeResponse(uint8_t code, uint8_t out[SESSION_HEADER_SIZE + 1]);
int decodeRetarget(const uint8_t* trailer, size_t len, Retarget* t);
