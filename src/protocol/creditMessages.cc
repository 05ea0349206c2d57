// Writing and reading the grant and the marker.
#include "protocol/creditMessages.h"

#include <cstring>

#include "protocol/dataPhase.h"
#include "protocol/extension.h"
#include "protocol/message.h"

namespace {

// The placeholder header of a probe or flush: "..", nothing else that a file would need, the
// earliest stamp the plain fields carry (1 January 1980) and the archive attribute.
constexpr uint16_t PLACEHOLDER_DATE = 1 << 5 | 1;
constexpr uint16_t PLACEHOLDER_ATTRIBUTES = 0x20;

}  // namespace

void writeCreditMessage(uint8_t* block, CreditGrant grant, uint16_t* length) {
    ExtensionRecord r = {};
    r.kind = EXT_CREDIT;
    r.credit.hasGrant = true;
    r.credit.grant = grant;
    // Only the record goes out behind the zeroed header, so length ends where the record does and
    // the rest of block is left as it was.
    writeReceiverNote(block, r, true, length);
}

int readCreditMessage(const ReceiverMessage& m, CreditGrant* grant) {
    const ExtensionRecord* r = noteOf(m, EXT_CREDIT);
    // Any other message leaves grant untouched, so a caller can try this reader first and then
    // another on the same message.
    if (!r) return CREDIT_MESSAGE_NOT;
    *grant = r->credit.grant;
    return CREDIT_MESSAGE_OK;
}

int readCreditMessage(const uint8_t* block, uint16_t length, CreditGrant* grant) {
    ReceiverMessage m;
    readReceiverMessage(block, length, &m);
    return readCreditMessage(m, grant);
}

void writeDataMarker(uint8_t* block, DataMarker marker, uint16_t* length) {
    HeaderFields fields = {"..", "", 0, PLACEHOLDER_DATE, 0, PLACEHOLDER_ATTRIBUTES};
    // The header has to be in the block before the record is written: the record's checksum covers
    // those header bytes, and changing them afterwards would make the marker unreadable.
    writeFileHeader(block, fields);
    ExtensionRecord r = {};
    r.kind = EXT_DATA;
    r.credit.hasFile = true;
    r.credit.fileNumber = marker.fileNumber;
    r.credit.hasFrom = true;
    r.credit.dataFrom = marker.from;
    size_t end = 0;
    writeMessageExtension(block, r, &end);
    *length = uint16_t(end);
}

int readDataMarker(const uint8_t* block, uint16_t length, DataMarker* marker) {
    FileHeader h;
    // The length is tested first because decodeFileHeader is given no length and could otherwise
    // read past a short message.
    if (length < sizeof(MessageHeader) || decodeFileHeader(block, &h) != DECODE_OK ||
        strcmp(h.fileName, "..") != 0 || h.subdirectory[0] != '\0')
        return CREDIT_MESSAGE_NOT;
    ExtensionRecord r;
    // The name ".." alone does not make a marker, as a probe or flush carries it too; the record's
    // kind decides.
    if (readMessageExtension(block, length, &r) != EXT_OK || r.kind != EXT_DATA)
        return CREDIT_MESSAGE_NOT;
    *marker = {r.credit.fileNumber, r.credit.dataFrom};
    return CREDIT_MESSAGE_OK;
}
