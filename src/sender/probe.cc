// The probe's header and offer.
#include "sender/probe.h"

#include "platform/dosTime.h"
#include "platform/fileInfo.h"
#include "protocol/flow.h"
#include "protocol/message.h"
#include "sender/verifiedSend.h"

// The record is reset as a whole and not written into block, so a caller's additions must come
// after this call and before writeMessageExtension.
void startProbe(uint8_t* block, ExtensionRecord* probe) {
    HeaderFields fields = {"..", "", 0, packDate(1980, 1, 1), 0, ATTR_ARCHIVE};
    writeFileHeader(block, fields);
    *probe = ExtensionRecord{};
    probe->kind = EXT_PROBE;
    probe->features = SENDER_FEATURES;
    probe->window = FLOW_WINDOW;
    probe->dataSize = FLOW_DATA_SIZE;
}
