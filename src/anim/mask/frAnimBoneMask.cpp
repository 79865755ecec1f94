/*
 * Bitwise queries and combinations over a mask's words, limited to the words its count covers.
 */
#include "anim/mask/frAnimBoneMask.h"

bool frAnimBoneMask::Any(const frAnimBoneMask& mask) {
    // The count is clamped to 160. Whole words are tested directly and the last partial word is
    // masked: a count of 40 tests words[0] and the low 8 bits of words[1].
    const uint32_t n = mask.count < kCapacity ? mask.count : kCapacity;
    if (n == 0) return false;
    const uint32_t whole = n / 32u;
    for (uint32_t i = 0; i < whole; ++i)
        if (mask.words[i]) return true;
    const uint32_t rest = n % 32u;
    return rest != 0 && (mask.words[whole] & ((1u << rest) - 1u)) != 0;
}

namespace {

template <class Op>
void Combine(const frAnimBoneMask& a, const frAnimBoneMask& b, frAnimBoneMask* out, Op op) {
    // Read both first: out may be a or b.
    const uint32_t count = a.count;
    uint32_t n = frAnimBoneMask::WordsFor(count);
    if (n > frAnimBoneMask::kWordCount) n = frAnimBoneMask::kWordCount;
    // Results go to a local buffer first. Words of out past n keep whatever they held.
    uint32_t words[frAnimBoneMask::kWordCount] = {};
    for (uint32_t i = 0; i < n; ++i) words[i] = op(a.words[i], b.words[i]);
    out->count = count;
    for (uint32_t i = 0; i < n; ++i) out->words[i] = words[i];
}

}  // namespace

void frAnimBoneMask::And(const frAnimBoneMask& a, const frAnimBoneMask& b, frAnimBoneMask* out) {
    Combine(a, b, out, [](uint32_t x, uint32_t y) { return x & y; });
}
void frAnimBoneMask::Or(const frAnimBoneMask& a, const frAnimBoneMask& b, frAnimBoneMask* out) {
    Combine(a, b, out, [](uint32_t x, uint32_t y) { return x | y; });
}
void frAnimBoneMask::Xor(const frAnimBoneMask& a, const frAnimBoneMask& b, frAnimBoneMask* out) {
    Combine(a, b, out, [](uint32_t x, uint32_t y) { return x ^ y; });
}
