// Reads of words at any byte address (file and resource data), in the
// machine's byte order.
#pragma once
#include <cstdint>
#include <cstring>

inline uint32_t LoadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline uint16_t LoadU16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
