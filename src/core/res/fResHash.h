// The integer key mixes that pick the buckets of the resource tables.
// Inline: the handle look-ups of hot tables compute one per call.
#pragma once
#include <cstdint>

namespace fRes {

// The 32-bit key mix of the tables with 32-bit keys.
inline uint32_t HashU32(uint32_t key) {
    uint32_t h = key * 4097u;
    h = (h ^ (h >> 22)) * 17u;
    h = (h ^ (h >> 9)) * 1025u;
    h = (h ^ (h >> 2)) * 129u;
    return h ^ (h >> 12);
}

}  // namespace fRes
