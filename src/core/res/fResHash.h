// The integer key mixes that pick the buckets of the resource tables.
// Inline: the handle look-ups of hot tables compute one per call.
#pragma once
#include <cstdint>

namespace fRes {

// A multiplier the compiler cannot see through. Each step of the mix then
// stays one multiply (in a loop the factors sit in registers) rather than
// the copy, shift and add the compiler would otherwise expand it into:
// fewer instructions per mix, which a loop of handle look-ups with many
// mixes in flight runs measurably faster with. The value is unchanged.
inline uint32_t HashFactor(uint32_t factor) {
#if defined(__GNUC__)
    __asm__("" : "+r"(factor));
#endif
    return factor;
}

// The 32-bit key mix of the tables with 32-bit keys.
inline uint32_t HashU32(uint32_t key) {
    uint32_t h = key * HashFactor(4097u);
    h = (h ^ (h >> 22)) * HashFactor(17u);
    h = (h ^ (h >> 9)) * HashFactor(1025u);
    h = (h ^ (h >> 2)) * HashFactor(129u);
    return h ^ (h >> 12);
}

}  // namespace fRes
