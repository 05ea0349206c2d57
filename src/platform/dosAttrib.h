// The user.DOSATTRIB extended attribute that holds a file's DOS attributes, as bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// The DOS attribute bits.
constexpr uint16_t ATTR_READONLY = 0x01;
constexpr uint16_t ATTR_HIDDEN = 0x02;
constexpr uint16_t ATTR_SYSTEM = 0x04;
constexpr uint16_t ATTR_DIRECTORY = 0x10;
constexpr uint16_t ATTR_ARCHIVE = 0x20;

constexpr const char* DOSATTRIB_NAME = "user.DOSATTRIB";
constexpr size_t DOSATTRIB_TEXT_SIZE = 8;  // "0x" and up to four hexadecimal digits, zero byte

// Writes the text form Samba reads and has written since its first versions, "0x" and
// lower-case hexadecimal digits ending in a zero byte ("0x22\0"); returns its length with
// the zero byte, or 0 when cap is too small.
size_t encodeDosAttrib(uint16_t attributes, char* out, size_t cap);
// Reads the text form (with or without the zero byte) and the binary forms 4 and 5 that newer
// Samba writes; false for anything else, which then counts as nothing stored.
bool decodeDosAttrib(const uint8_t* in, size_t len, uint16_t* attributes);

// A file's attribute word from its mode, its own name and its stored value (len bytes, as
// getxattr reports it: none when len is 0 or below). Read-only when the owner may not write,
// directory from the type, hidden for a name beginning with "." (not "." and ".."); hidden,
// system and archive from the stored value, archive alone when nothing valid is stored.
uint16_t attributeWord(unsigned mode, const char* name, const void* stored, ssize_t len);
// The bits a file keeps in its stored value. Read-only is among them although the permissions
// decide it here: Samba with its default settings takes read-only from the stored value only.
constexpr uint16_t STORED_ATTRIBUTES = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;
