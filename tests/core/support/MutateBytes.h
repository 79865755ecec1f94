// Random edits for the loaders' mutation tests: one to four edits of a
// block (a byte set, a 16-bit word of small or all-ones value, a bit flipped,
// or, when allowed, the block cut short), drawn from the caller's generator
// so a seed gives the same inputs every run.
#pragma once
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace testsupport {

inline void MutateBytes(std::vector<uint8_t>& bytes, std::mt19937& rng, bool mayCut) {
    if (bytes.empty()) return;
    const uint32_t edits = 1 + rng() % 4;
    for (uint32_t e = 0; e < edits && !bytes.empty(); ++e) {
        const size_t at = rng() % bytes.size();
        switch (rng() % 4) {
        case 0: bytes[at] = uint8_t(rng()); break;
        case 1:
            if ((at & ~size_t(1)) + 2 <= bytes.size()) {
                const uint16_t v = rng() % 3 == 0 ? 0xFFFF : uint16_t(rng() % 24);
                std::memcpy(&bytes[at & ~size_t(1)], &v, 2);
            }
            break;
        case 2:
            if (mayCut) bytes.resize(at);
            break;
        default: bytes[at] ^= uint8_t(1u << (rng() % 8)); break;
        }
    }
}

}  // namespace testsupport
