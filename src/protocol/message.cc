// Writing and reading control messages in the transfer block.
#include "protocol/message.h"

#include <cstdio>
#include <cstring>

#include "wire/text.h"

namespace {

// Turns a file description into a control message of zero-terminated text fields at fixed offsets
// in a transfer block, and turns a received block back into values. Writers copy text cut to the
// field and always terminated. Readers take each field with its width, so one without a terminator
// is not read past its end. decodeFileHeader tests the signature before it reads anything else,
// and the separator functions convert the subdirectory in both directions.
template <size_t N>
void writeText(char (&field)[N], const char* text) {
    size_t n = strnlen(text, N - 1);
    memcpy(field, text, n);
    field[n] = '\0';
}

// Callers have checked that the value fits; a wider scratch buffer keeps that check in one place.
template <size_t N>
void writeDecimal(char (&field)[N], const char* format, long value) {
    char digits[24];
    snprintf(digits, sizeof digits, format, value);
    writeText(field, digits);
}

void replaceAll(char* text, char from, char to) {
    for (; *text; ++text)
        if (*text == from) *text = to;
}

}  // namespace

void writeControlMessage(uint8_t* block, int code) {
    MessageHeader* h = headerOf(block);
    writeText(h->signature, PROTOCOL_SIGNATURE);
    // The mask keeps the number to three digits, so it always fits the five-byte field: 7 becomes
    // "007" and -1 becomes "255".
    writeDecimal(h->code, "%03ld", code & 0xFF);
}

int writeFileHeader(uint8_t* block, const HeaderFields& f) {
    if (strlen(f.fileName) > FILE_NAME_MAX) return HEADER_NAME_TOO_LONG;
    if (strlen(f.subdirectory) > SUBDIRECTORY_MAX) return HEADER_SUBDIR_TOO_LONG;
    if (f.fileSize > FILE_SIZE_MAX) return HEADER_TOO_BIG;
    MessageHeader* h = headerOf(block);
    writeControlMessage(block, FILE_HEADER);
    writeText(h->fileName, f.fileName);
    writeText(h->subdirectory, f.subdirectory);
    // Converted in the block after the copy, so the sender's own string keeps its "/".
    toWireSeparators(h->subdirectory);
    writeDecimal(h->fileSize, "%08ld", long(f.fileSize));
    // FDATE holds the day in bits 0 to 4, the month in 5 to 8 and the year in 9 to 15: 0x5A21
    // gives day 1, month 1 and year 45, which is 2025.
    writeDecimal(h->day, "%08ld", f.writeDate & 0x1F);
    writeDecimal(h->month, "%08ld", (f.writeDate >> 5) & 0x0F);
    writeDecimal(h->year, "%08ld", (f.writeDate >> 9) & 0x7F);
    writeDecimal(h->hour, "%08ld", (f.writeTime >> 11) & 0x1F);
    writeDecimal(h->minute, "%08ld", (f.writeTime >> 5) & 0x3F);
    writeDecimal(h->twoSeconds, "%08ld", f.writeTime & 0x1F);
    writeDecimal(h->attributes, "%08ld", f.attributes);
    return HEADER_OK;
}

uint32_t readNumber(const char* field, size_t width) {
    size_t i = 0;
    while (i < width && (field[i] == ' ' || field[i] == '\t')) ++i;
    bool negative = false;
    if (i < width && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    uint32_t value = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '9'; ++i)
        value = value * 10u + uint32_t(field[i] - '0');
    // A minus sign wraps modulo 2^32, so "-1" reads 4294967295; callers that need a smaller range
    // cut the result themselves.
    return negative ? 0u - value : value;
}

void readName(const char* field, size_t width, char* out, size_t cap) {
    if (cap == 0) return;
    size_t n = strnlen(field, width);
    // Leaves room for the terminator, which is written even when the field had none.
    if (n >= cap) n = cap - 1;
    memcpy(out, field, n);
    out[n] = '\0';
}

bool signatureMatches(const uint8_t* block) {
    const char* received = headerOf(block)->signature;
    // The 15 characters end after "Ver. 1", so the digits behind the point may differ.
    for (int i = 0; i < SIGNATURE_COMPARE_LENGTH; ++i) {
        if (received[i] == '\0') return false;
        if (upperAscii(received[i]) != upperAscii(PROTOCOL_SIGNATURE[i])) return false;
    }
    return true;
}

void readHeaderStamp(const uint8_t* block, uint16_t* writeDate, uint16_t* writeTime) {
    const MessageHeader* h = headerOf(block);
    *writeDate = uint16_t((readField(h->day) & 0x1F) | (readField(h->month) & 0x0F) << 5 |
                          (readField(h->year) & 0x7F) << 9);
    *writeTime = uint16_t((readField(h->twoSeconds) & 0x1F) | (readField(h->minute) & 0x3F) << 5 |
                          (readField(h->hour) & 0x1F) << 11);
}

void toWireSeparators(char* text) {
    replaceAll(text, '/', '\\');
}

void toLocalSeparators(char* text) {
    replaceAll(text, '\\', '/');
}

int decodeFileHeader(const uint8_t* block, FileHeader* header) {
    if (!signatureMatches(block)) return DECODE_BAD_SIGNATURE;
    const MessageHeader* m = headerOf(block);
    // Cut to eight bits here, while replyCode keeps the whole number: a field of "257" gives 1
    // here and 257 there.
    header->code = uint8_t(readField(m->code));
    header->fileSize = readField(m->fileSize);
    readHeaderStamp(block, &header->writeDate, &header->writeTime);
    header->attributes = uint16_t(readField(m->attributes));
    readName(m->fileName, FILE_NAME_READ, header->fileName, sizeof header->fileName);
    readName(m->subdirectory, SUBDIRECTORY_READ, header->subdirectory, sizeof header->subdirectory);
    toLocalSeparators(header->subdirectory);
    return DECODE_OK;
}

uint32_t replyCode(const uint8_t* block) {
    return readField(headerOf(block)->code);
}
