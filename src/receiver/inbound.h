// A control message from the sender read into what it means to the receiver. Pure: no I/O.
#pragma once

#include <cstdint>

#include "protocol/extension.h"
#include "protocol/message.h"

enum class InboundKind : uint8_t {
    header,  // a file header, with the sender's record when `extended`
    probe,   // a question, not a file
    flush,   // the data of the open files is due (only with the flow agreed)
    marker,  // a large file's data follows (only with the flow agreed; meant on credit)
    end,     // the end message
    bad,     // not a message of the protocol
};
struct Inbound {
    InboundKind kind;
    bool extended;  // a header's record is the sender's file header record
    FileHeader plain;
    ExtensionRecord record;
};

// The message of length bytes in block; with compact (the flow agreed) a flush is one, without
// it a flush's header is taken as the plain header it also is. A record beside plain fields
// other than those it is written with is none: a plain sender's block may hold what looks like
// one, left there by an earlier message.
void readInbound(const uint8_t* block, uint16_t length, bool compact, Inbound* in);
