// Field access for the records of blend data (file layouts, 4-byte aligned
// at best) and the string checks of their name blocks.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/mem/Ptr32.h"
#include "core/name/fName.h"

namespace frAnimBlend {

inline uint16_t Get16(const uint8_t* p, uint32_t at) {
    uint16_t v;
    std::memcpy(&v, p + at, 2);
    return v;
}
inline uint32_t Get32(const uint8_t* p, uint32_t at) {
    uint32_t v;
    std::memcpy(&v, p + at, 4);
    return v;
}
inline void Put16(uint8_t* p, uint32_t at, uint16_t v) { std::memcpy(p + at, &v, 2); }
inline void Put32(uint8_t* p, uint32_t at, uint32_t v) { std::memcpy(p + at, &v, 4); }
inline void PutSlot(uint8_t* p, uint32_t at, uint8_t* target) { Put32(p, at, Ptr32<uint8_t>::Make(target).offset); }

// Whether a NUL-terminated string starts at `at` and ends inside the block.
inline bool StringFits(const uint8_t* block, uint32_t size, uint64_t at) {
    return at < size && std::memchr(block + at, 0, size - at) != nullptr;
}

inline uint16_t Intern(const uint8_t* text) { return fName::Intern(reinterpret_cast<const char*>(text)).Handle(); }
inline void ReleaseName(uint16_t id) { fName(id).Release(); }

// Lays tables out one after another inside a block of `size` bytes; a table
// that does not fit makes the cursor fail (and stay failed).
struct BlockCursor {
    uint64_t at = 0;
    uint32_t size = 0;
    bool ok = true;

    // The offset of a table of count records of recordSize bytes, moved past.
    uint64_t Take(uint64_t count, uint32_t recordSize) {
        const uint64_t start = at;
        at += count * recordSize;  // counts are at most 32 bits: no overflow
        if (at > size) ok = false;
        return start;
    }
};

}  // namespace frAnimBlend
