// The two messages of the credit flow: the receiver's grant and the sender's marker before a
// large file's data. Pure: written into and read from a control message's bytes.
#pragma once

#include <cstdint>

#include "protocol/creditFields.h"
#include "protocol/dataPhase.h"

// The grant: a control message with code 0, zero bytes up to the record and a credit record
// with both limits; always compact, since the credit flow comes only with the flow.
void writeCreditMessage(uint8_t* block, CreditGrant grant, uint16_t* length);
enum CreditMessageStatus { CREDIT_MESSAGE_OK = 0, CREDIT_MESSAGE_NOT };
int readCreditMessage(const uint8_t* block, uint16_t length, CreditGrant* grant);
int readCreditMessage(const ReceiverMessage& m, CreditGrant* grant);

// Where a large file's data goes on: which header it belongs to and from which byte. A claim
// counts as data that starts at 0.
struct DataMarker {
    uint32_t fileNumber;
    uint64_t from;
};
// The marker: laid out as a flush is (a header of "..", which every receiver refuses), with a
// data record; compact.
void writeDataMarker(uint8_t* block, DataMarker marker, uint16_t* length);
int readDataMarker(const uint8_t* block, uint16_t length, DataMarker* marker);
