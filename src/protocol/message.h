// Transfer messages: the control-message layout in the transfer block, and its readers.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr char PROTOCOL_SIGNATURE[] = "SKIFLINK Ver. 1.00";
constexpr int SIGNATURE_COMPARE_LENGTH = 15;

enum MessageCode { FILE_HEADER = 1, END_OF_TRANSFER = 2 };

// Every message of the plain transfer has room in a block of this size.
constexpr int TRANSFER_BLOCK_SIZE = 20000;

// A control message: text fields, each ended by a zero byte inside the field, at fixed offsets
// from the start of the block; bytes 375 to 19999 carry nothing.
struct MessageHeader {
    char signature[20];      //   0
    char code[5];            //  20  "%03d"
    char fileName[15];       //  25  no directory; the receiver reads 14 bytes
    char subdirectory[255];  //  40  "\" between names, none leading or trailing
    char fileSize[10];       // 295  "%08ld"
    char day[10];            // 305  "%08d" each, the FDATE/FTIME bit fields
    char month[10];          // 315
    char year[10];           // 325  years since 1980
    char hour[10];           // 335
    char minute[10];         // 345
    char twoSeconds[10];     // 355
    char attributes[10];     // 365  the attribute word in decimal
};
static_assert(sizeof(MessageHeader) == 375);

// What a file header says, as the sender describes a file.
struct HeaderFields {
    const char* fileName;
    const char* subdirectory;  // "/" between names; the wire gets "\"
    uint32_t fileSize;
    uint16_t writeDate;  // FDATE
    uint16_t writeTime;  // FTIME
    uint16_t attributes;
};

// The largest values the fields carry with their terminating zero.
constexpr size_t FILE_NAME_MAX = 13;
constexpr size_t SUBDIRECTORY_MAX = 254;
constexpr uint32_t FILE_SIZE_MAX = 999999999;
// How much of each name field a receiver reads.
constexpr size_t FILE_NAME_READ = 14;
constexpr size_t SUBDIRECTORY_READ = sizeof(MessageHeader::subdirectory);

// A control message as the receiver reads it, whatever its code.
struct FileHeader {
    uint8_t code;  // the low 8 bits of the code field
    uint32_t fileSize;
    uint16_t writeDate;  // FDATE, each field cut to its bits
    uint16_t writeTime;  // FTIME
    uint16_t attributes;
    char fileName[FILE_NAME_READ + 1];
    char subdirectory[SUBDIRECTORY_READ + 1];  // "/" between names
};

enum HeaderStatus { HEADER_OK = 0, HEADER_NAME_TOO_LONG, HEADER_SUBDIR_TOO_LONG, HEADER_TOO_BIG };

inline MessageHeader* headerOf(uint8_t* block) {
    return reinterpret_cast<MessageHeader*>(block);
}
inline const MessageHeader* headerOf(const uint8_t* block) {
    return reinterpret_cast<const MessageHeader*>(block);
}

// Signature and "%03d" code: the end message, and a reply over the message just received
// (the rest of the block is left as it is).
void writeControlMessage(uint8_t* block, int code);
// A whole file header; nothing is written when a value does not fit its field.
int writeFileHeader(uint8_t* block, const HeaderFields& fields);

enum DecodeStatus { DECODE_OK = 0, DECODE_BAD_SIGNATURE };
// The inverse of writeFileHeader: every field by the readers below, the subdirectory with "/"
// for the wire's "\". DECODE_BAD_SIGNATURE, and nothing read, when the signature is not the
// protocol's.
int decodeFileHeader(const uint8_t* block, FileHeader* header);

// The code of a reply as the sender acts on it: the whole number, not only its low byte.
uint32_t replyCode(const uint8_t* block);

// A number as the fields carry it: blanks and tabs skipped, an optional sign, decimal digits up
// to the first other character or the end of the field; no digits reads 0. Wraps like the
// 32-bit arithmetic the peers use.
uint32_t readNumber(const char* field, size_t width);
template <size_t N>
uint32_t readField(const char (&field)[N]) {
    return readNumber(field, N);
}

// A name field up to its first zero byte, or cut after width bytes when it has none.
void readName(const char* field, size_t width, char* out, size_t cap);

// The first 15 characters against the protocol's, letters without regard to case; a zero
// byte among them is a mismatch.
bool signatureMatches(const uint8_t* block);

// The header's date and time fields packed into FDATE and FTIME, each value cut to its bits.
void readHeaderStamp(const uint8_t* block, uint16_t* writeDate, uint16_t* writeTime);

// The one separator rule of the subdirectory field, in place: "/" between local names, "\"
// between the wire's.
void toWireSeparators(char* text);
void toLocalSeparators(char* text);
