// frAnimBoneMask: a fixed set of up to 160 bone (or visibility-flag) bits,
// passed by value so that it fits a 32-byte job record with its owner and
// one argument. Only the first (count + 31) / 32 words are meaningful; no
// operation reads or writes a word past them, so stale words are harmless.
#pragma once
#include <cstdint>

struct frAnimBoneMask {
    static constexpr uint32_t kWordCount = 5;
    static constexpr uint32_t kCapacity = kWordCount * 32;

    uint32_t count;  // meaningful bits: a skeleton's bone or flag count
    uint32_t words[kWordCount];

    // Words that hold the count's bits.
    static uint32_t WordsFor(uint32_t count) { return (count + 31u) / 32u; }

    // Whether any of the first count bits is set.
    static bool Any(const frAnimBoneMask& mask);
    // out.count = a.count; each of its words = a.words[i] op b.words[i].
    static void And(const frAnimBoneMask& a, const frAnimBoneMask& b, frAnimBoneMask* out);
    static void Or(const frAnimBoneMask& a, const frAnimBoneMask& b, frAnimBoneMask* out);
    static void Xor(const frAnimBoneMask& a, const frAnimBoneMask& b, frAnimBoneMask* out);

    static bool Test(const frAnimBoneMask& mask, uint32_t bone) { return (mask.words[bone >> 5] >> (bone & 31)) & 1u; }
    static void Set(frAnimBoneMask* mask, uint32_t bone) { mask->words[bone >> 5] |= 1u << (bone & 31); }
    static void Clear(frAnimBoneMask* mask, uint32_t bone) { mask->words[bone >> 5] &= ~(1u << (bone & 31)); }
};

static_assert(sizeof(frAnimBoneMask) == 24, "a bone mask is a count and five words");
