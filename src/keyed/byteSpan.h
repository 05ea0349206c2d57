// Bytes that a routine reads and does not keep.
#pragma once

#include <cstddef>
#include <cstdint>

struct ByteSpan {
    const uint8_t* bytes;
    size_t length;
};
