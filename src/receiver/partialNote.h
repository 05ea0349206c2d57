// What a broken transfer leaves of a large file: a partial file in the file's directory, under
// a hidden name of its own, with a note in an extended attribute that says which file it is a
// part of and how much of it it holds. Pure codec; docs/extended-transfer.md has the layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/digest.h"

// Note: | VERSION 1 (8) | SIZE (64) | SECONDS (64, signed) | NANOSECONDS (32) | HELD (64) |
//       | DIGEST of the chunk that ends at HELD (128) | NAME LENGTH (16) | NAME |
// Every number big-endian; SIZE and the stamp are the source file's, as its header gave them.
constexpr char PARTIAL_ATTRIBUTE[] = "user.skiflink.partial";
constexpr size_t PARTIAL_NOTE_MAX = 1 + 8 + 8 + 4 + 8 + DIGEST_SIZE + 2 + 255;
// ".skiflink-partial-" and 16 hexadecimal digits of the XXH3-64 of the file's name: one per
// name, and never of the form of a receiver's temporary files (".skiflink-<pid>-XXXXXX").
constexpr size_t PARTIAL_NAME_SIZE = 18 + 16 + 1;

struct PartialNote {
    uint64_t fileSize;
    int64_t modifiedSeconds;
    uint32_t modifiedNanoseconds;
    uint64_t held;  // bytes from the start, every chunk of them matched
    Digest lastChunk;
    char name[256];  // the file's own name in its directory
};

enum PartialNoteStatus { NOTE_OK = 0, NOTE_BAD, NOTE_NO_ROOM };

int encodePartialNote(const PartialNote& note, uint8_t* out, size_t cap, size_t* used);
// NOTE_BAD for anything but a whole note of version 1 with a name of 1 to 255 bytes without a
// zero byte.
int decodePartialNote(const uint8_t* in, size_t len, PartialNote* note);

void partialNameOf(const char* name, char out[PARTIAL_NAME_SIZE]);
