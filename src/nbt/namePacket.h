// Name service packets: the record that holds one, and its encoding and decoding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nbt/nbName.h"

// Header:
//   | NAME_TRN_ID (16) | R (1) | OPCODE (4) | NM_FLAGS: AA TC RD RA 0 0 B (7) | RCODE (4) |
//   | QDCOUNT (16) | ANCOUNT (16) | NSCOUNT (16) | ARCOUNT (16) |
// Question: | QUESTION_NAME | QUESTION_TYPE (16) | QUESTION_CLASS (16) |
// Resource record: | RR_NAME | RR_TYPE (16) | RR_CLASS (16) | TTL (32) | RDLENGTH (16) | RDATA |
// NB RDATA, one entry per address: | G (1) | ONT (2) | reserved (13) | NB_ADDRESS (32) |
// except in a WAIT FOR ACKNOWLEDGEMENT RESPONSE, whose RDATA is the request's 16 header flags.
enum NameOpcode : uint8_t {
    NAME_OP_QUERY = 0,
    NAME_OP_REGISTRATION = 5,
    NAME_OP_RELEASE = 6,
    NAME_OP_WACK = 7,
    NAME_OP_REFRESH = 8,
    NAME_OP_REFRESH_ALT = 9,  // RFC 1002 draws the refresh with this one; servers take both
};

constexpr uint8_t NM_AA = 0x40;
constexpr uint8_t NM_TC = 0x20;
constexpr uint8_t NM_RD = 0x10;
constexpr uint8_t NM_RA = 0x08;
constexpr uint8_t NM_B = 0x01;

enum NameRcode : uint8_t {
    NAME_RCODE_OK = 0,
    NAME_RCODE_FMT_ERR = 1,
    NAME_RCODE_NAM_ERR = 3,
    NAME_RCODE_ACT_ERR = 6,  // the name is owned by another node
    NAME_RCODE_CFT_ERR = 7,
};

constexpr uint16_t RR_TYPE_NB = 0x0020;
constexpr uint16_t RR_TYPE_NBSTAT = 0x0021;
constexpr uint16_t RR_TYPE_NULL = 0x000A;  // the record of a NEGATIVE NAME QUERY RESPONSE
constexpr uint16_t RR_CLASS_IN = 0x0001;
constexpr uint16_t NB_FLAG_GROUP = 0x8000;  // owner node type B is 0 in the ONT bits
constexpr uint16_t NB_FLAG_ONT_P = 0x2000;
constexpr uint16_t NB_FLAG_ONT_H = 0x6000;  // the value that name servers show as H-node
constexpr size_t NAME_PACKET_MAX = 576;     // the largest datagram a node must accept

// One packet of the name service as this node builds and reads them: at most one question and
// the first resource record (an answer in a response, the additional record in a request).
struct NamePacket {
    uint16_t transactionId;
    bool response;
    uint8_t opcode;
    uint8_t nmFlags;
    uint8_t rcode;
    // The question's name, or the first record's in a packet without a question.
    uint8_t name[NB_NAME_SIZE];
    char scope[NB_SCOPE_SIZE];
    bool hasQuestion;
    uint16_t questionType;
    bool hasRecord;
    uint16_t recordType;
    uint32_t ttl;
    uint16_t nbFlags;       // of the record's first NB entry; a WACK's echoed request flags
    uint32_t address;       // of the record's first NB entry, host byte order
    uint16_t addressCount;  // NB entries in the record
};

// A record whose name repeats the question's is written as a pointer to it; an NB record
// carries the one entry nbFlags and address, a WACK's NB record nbFlags alone.
int encodeNamePacket(const NamePacket& p, uint8_t* out, size_t cap, size_t* used);
// Any packet that is truncated or breaks the format fails; p is then not to be used.
int decodeNamePacket(const uint8_t* in, size_t len, NamePacket* p);
