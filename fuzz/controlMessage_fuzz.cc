// Control messages as a sender may send them: the receiver's readers over the received block,
// and a file header written from what was read that reads back to the same values.
#include <cstdlib>
#include <cstring>

#include "cmdline/settings.h"
#include "protocol/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // RECEIVE leaves what follows a short message as it was; zeros stand for that here.
    static uint8_t block[TRANSFER_BLOCK_SIZE];
    memset(block, 0, sizeof(MessageHeader));
    memcpy(block, data, size < sizeof block ? size : sizeof block);
    signatureMatches(block);
    const MessageHeader* m = headerOf(block);
    readField(m->code);
    uint32_t fileSize = readField(m->fileSize);
    uint32_t attributes = readField(m->attributes);
    uint16_t date, time;
    readHeaderStamp(block, &date, &time);
    char subdirectory[PATH_BUFFER_SIZE];
    char fileName[16];
    readName(m->subdirectory, sizeof m->subdirectory, subdirectory, sizeof subdirectory);
    readName(m->fileName, 14, fileName, sizeof fileName);
    if (strlen(subdirectory) > sizeof m->subdirectory || strlen(fileName) > 14) abort();

    HeaderFields f = {fileName, subdirectory, fileSize, date, time, uint16_t(attributes)};
    static uint8_t out[TRANSFER_BLOCK_SIZE];
    if (writeFileHeader(out, f) != HEADER_OK) return 0;
    const MessageHeader* w = headerOf(out);
    if (!signatureMatches(out) || readField(w->code) != FILE_HEADER) abort();
    if (readField(w->fileSize) != fileSize || readField(w->attributes) != uint16_t(attributes))
        abort();
    uint16_t date2, time2;
    readHeaderStamp(out, &date2, &time2);
    if (date2 != date || time2 != time) abort();
    char name2[16], subdirectory2[PATH_BUFFER_SIZE];
    readName(w->fileName, 14, name2, sizeof name2);
    readName(w->subdirectory, sizeof w->subdirectory, subdirectory2, sizeof subdirectory2);
    if (strcmp(name2, fileName) != 0 || strcmp(subdirectory2, subdirectory) != 0) abort();
    return 0;
}
