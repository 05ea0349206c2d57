// NetBIOS names on the wire: the 16 bytes first-level encoded into one label of 32 letters
// 'A' to 'P', then the scope's labels and a zero byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/byteCursor.h"

constexpr int NB_NAME_SIZE = 16;
// A whole encoded name is at most 255 bytes: 34 for the name label and its terminator leave
// 221 for the scope, whose dotted text encodes to one byte more than its length.
constexpr int NB_SCOPE_TEXT_MAX = 220;
constexpr int NB_SCOPE_SIZE = NB_SCOPE_TEXT_MAX + 1;
constexpr int NB_ENCODED_NAME_MAX = 255;

// Splits each byte into two nibbles, each written as 'A' + nibble.
void firstLevelEncode(const uint8_t name[NB_NAME_SIZE], char out[2 * NB_NAME_SIZE]);

// Appends the encoded name with scope ("" for none); WIRE_MALFORMED for a scope that is not
// a dotted list of labels of 1 to 63 bytes within NB_SCOPE_TEXT_MAX.
int putNbName(WireWriter* w, const uint8_t name[NB_NAME_SIZE], const char* scope);

// Reads one encoded name. Within a name service packet a label may be a pointer back into the
// packet (the reader's bytes from offset 0); a session packet passes allowPointers = false.
// On failure the reader stays where it was.
int readNbName(WireReader* r, bool allowPointers, uint8_t name[NB_NAME_SIZE],
               char scope[NB_SCOPE_SIZE]);

// Whether a scope text is one that putNbName accepts.
bool validScope(const char* scope);

// Whether a and b are one name when trailing blanks of the first 15 bytes count as the zero
// bytes we pad with: name servers keep names blank padded and answer with them so.
bool samePaddedName(const uint8_t a[NB_NAME_SIZE], const uint8_t b[NB_NAME_SIZE]);
