// Reading a control message into an event.
#include "receiver/inbound.h"

#include <cstring>

#include "protocol/plainAlias.h"

namespace {

// The kind of the sender's record, or 0 without one that agrees with the plain fields.
int extensionKind(const FileHeader& plain, const uint8_t* block, uint16_t length,
                  ExtensionRecord* record) {
    // A record that cannot be read counts as no record, so the message still stands on its plain
    // fields alone.
    if (readMessageExtension(block, length, record) != EXT_OK) return 0;
    bool agrees = true;
    // A file header record must match the plain fields; a probe, flush or data record must sit
    // beside the name ".." and an empty subdirectory. Other kinds pass unchecked, and readInbound
    // then treats them as a header that is not extended.
    if (record->kind == EXT_FILE_HEADER)
        agrees = plainFieldsAgree(plain, *record);
    else if (record->kind == EXT_PROBE || record->kind == EXT_FLUSH || record->kind == EXT_DATA)
        agrees = strcmp(plain.fileName, "..") == 0 && plain.subdirectory[0] == '\0';
    return agrees ? record->kind : 0;
}

}  // namespace

void readInbound(const uint8_t* block, uint16_t length, bool compact, Inbound* in) {
    in->extended = false;
    if (decodeFileHeader(block, &in->plain) != DECODE_OK) {
        in->kind = InboundKind::bad;
        return;
    }
    // Settled before the record is looked at, so in->record is not filled for an end message.
    if (in->plain.code == END_OF_TRANSFER) {
        in->kind = InboundKind::end;
        return;
    }
    int kind = extensionKind(in->plain, block, length, &in->record);
    if (kind == EXT_FLUSH && compact)
        in->kind = InboundKind::flush;
    else if (kind == EXT_DATA && compact)
        in->kind = InboundKind::marker;
    else if (kind == EXT_PROBE)
        in->kind = InboundKind::probe;
    else
        in->kind = InboundKind::header;
    // A flush or marker that came without compact ends up as a header too, so the record's own
    // kind has to be tested as well.
    in->extended = in->kind == InboundKind::header && kind == EXT_FILE_HEADER;
}
