// Test support: extension records written out by hand, as another implementation would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/extension.h"

inline std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The bytes of a record after its fields changed, with the length and checksum made right again.
inline std::vector<uint8_t> resealed(std::vector<uint8_t> bytes) {
    uint16_t length = uint16_t(bytes.size() - EXTENSION_HEADER_SIZE);
    bytes[6] = uint8_t(length >> 8);
    bytes[7] = uint8_t(length);
    uint32_t crc = crc32Update(crc32Update(0, bytes.data(), 8), bytes.data() + 12, length);
    for (int i = 0; i < 4; ++i) bytes[8 + i] = uint8_t(crc >> (24 - 8 * i));
    return bytes;
}
