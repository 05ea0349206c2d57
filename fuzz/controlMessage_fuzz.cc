// Control messages as a sender may send them: the receiver's decoder over the received block,
// and a file header written from what it decoded that decodes back to the same values.
#include <cstdlib>
#include <cstring>

#include "cmdline/settings.h"
#include "protocol/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // RECEIVE leaves what follows a short message as it was; zeros stand for that here.
    static uint8_t block[TRANSFER_BLOCK_SIZE];
    memset(block, 0, sizeof(MessageHeader));
    memcpy(block, data, size < sizeof block ? size : sizeof block);
    FileHeader h;
    if (decodeFileHeader(block, &h) != DECODE_OK) return 0;
    if (strlen(h.subdirectory) > SUBDIRECTORY_READ || strlen(h.fileName) > FILE_NAME_READ ||
        strchr(h.subdirectory, '\\'))
        abort();

    HeaderFields f = {h.fileName,  h.subdirectory, h.fileSize,
                      h.writeDate, h.writeTime,    h.attributes};
    static uint8_t out[TRANSFER_BLOCK_SIZE];
    if (writeFileHeader(out, f) != HEADER_OK) return 0;
    FileHeader back;
    if (decodeFileHeader(out, &back) != DECODE_OK || back.code != FILE_HEADER) abort();
    if (back.fileSize != h.fileSize || back.attributes != h.attributes ||
        back.writeDate != h.writeDate || back.writeTime != h.writeTime)
        abort();
    if (strcmp(back.fileName, h.fileName) != 0 || strcmp(back.subdirectory, h.subdirectory) != 0)
        abort();
    return 0;
}
