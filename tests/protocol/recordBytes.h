// Extension records written by hand in the codec tests: the length and checksum made right
// after the fields were changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nbt/hexBytes.h"
#include "protocol/extension.h"

inline std::vector<uint8_t> resealed(std::vector<uint8_t> bytes) {
    uint16_t length = uint16_t(bytes.size() - EXTENSION_HEADER_SIZE);
    bytes[6] = uint8_t(length >> 8);
    bytes[7] = uint8_t(length);
    uint32_t crc = crc32Update(crc32Update(0, bytes.data(), 8), bytes.data() + 12, length);
    for (int i = 0; i < 4; ++i) bytes[8 + i] = uint8_t(crc >> (24 - 8 * i));
    return bytes;
}

// A record of kind with these fields, bound to nothing.
inline std::vector<uint8_t> sealedRecord(uint8_t kind, const std::string& fieldsHex) {
    std::vector<uint8_t> b = bytes("534b58520100000000000000" + fieldsHex);
    b[5] = kind;
    return resealed(b);
}
