// Bone masks: only the words and bits under the count take part.
#include <gtest/gtest.h>

#include "anim/mask/frAnimBoneMask.h"

namespace {

// A mask of the count with every word set to the stale pattern first.
frAnimBoneMask Stale(uint32_t count, uint32_t stale = 0xFFFFFFFFu) {
    frAnimBoneMask m{count, {stale, stale, stale, stale, stale}};
    return m;
}

}  // namespace

TEST(BoneMask, AnyLooksOnlyBelowTheCount) {
    struct Case {
        uint32_t count;
        uint32_t words[5];
        bool any;
    };
    const Case cases[] = {
        {0, {~0u, ~0u, ~0u, ~0u, ~0u}, false},  // stale bits, count 0
        {33, {0, 1, 0, 0, 0}, true},            // bit 32: word 1, bit 0
        {33, {0, ~1u, ~0u, ~0u, ~0u}, false},   // only bit 0 of word 1 counts
        {33, {0x80000000u, 0, 0, 0, 0}, true},  // word 0 is read whole
        {32, {0, ~0u, 0, 0, 0}, false},         // no partial word
        {5, {0xFFFFFFE0u, ~0u, ~0u, ~0u, ~0u}, false},  // set bits all at or past the count
        {160, {0, 0, 0, 0, 0x80000000u}, true},
        {1, {1, 0, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        frAnimBoneMask m{c.count, {c.words[0], c.words[1], c.words[2], c.words[3], c.words[4]}};
        EXPECT_EQ(frAnimBoneMask::Any(m), c.any) << "count " << c.count << " word0 " << c.words[0];
    }
}

TEST(BoneMask, BinaryOperationsTakeTheCountOfAAndWriteOnlyItsWords) {
    using Op = void (*)(const frAnimBoneMask&, const frAnimBoneMask&, frAnimBoneMask*);
    struct Case {
        Op op;
        uint32_t (*f)(uint32_t, uint32_t);
    };
    const Case ops[] = {
        {frAnimBoneMask::And, [](uint32_t x, uint32_t y) { return x & y; }},
        {frAnimBoneMask::Or, [](uint32_t x, uint32_t y) { return x | y; }},
        {frAnimBoneMask::Xor, [](uint32_t x, uint32_t y) { return x ^ y; }},
    };
    for (const Case& c : ops) {
        for (uint32_t count : {0u, 1u, 31u, 32u, 33u, 64u, 65u, 160u}) {
            frAnimBoneMask a{count, {0x0F0F0F0Fu, 0x12345678u, 0xFFFF0000u, 0xAAAAAAAAu, 0x1u}};
            frAnimBoneMask b{7, {0x00FF00FFu, 0x87654321u, 0x0000FFFFu, 0x55555555u, 0x3u}};
            frAnimBoneMask out = Stale(99, 0xDEADBEEFu);  // guard words
            c.op(a, b, &out);
            EXPECT_EQ(out.count, count);
            const uint32_t used = (count + 31) / 32;
            for (uint32_t i = 0; i < 5; ++i)
                EXPECT_EQ(out.words[i], i < used ? c.f(a.words[i], b.words[i]) : 0xDEADBEEFu)
                    << "count " << count << " word " << i;
        }
    }
    // The output may be one of the inputs.
    frAnimBoneMask a{64, {0xF0u, 0x1u, 7, 7, 7}};
    const frAnimBoneMask b{64, {0x3Cu, 0x3u, 0, 0, 0}};
    frAnimBoneMask::And(a, b, &a);
    EXPECT_EQ(a.words[0], 0x30u);
    EXPECT_EQ(a.words[1], 0x1u);
    EXPECT_EQ(a.words[2], 7u);
}

TEST(BoneMask, SingleBitAccess) {
    frAnimBoneMask m = Stale(160, 0);
    for (uint32_t bone : {0u, 31u, 32u, 95u, 159u}) {
        EXPECT_FALSE(frAnimBoneMask::Test(m, bone));
        frAnimBoneMask::Set(&m, bone);
        EXPECT_TRUE(frAnimBoneMask::Test(m, bone));
    }
    EXPECT_EQ(m.words[0], 0x80000001u);
    EXPECT_EQ(m.words[1], 1u);
    EXPECT_EQ(m.words[2], 0x80000000u);
    EXPECT_EQ(m.words[4], 0x80000000u);
    frAnimBoneMask::Clear(&m, 31);
    EXPECT_FALSE(frAnimBoneMask::Test(m, 31));
    EXPECT_EQ(m.words[0], 1u);
}
