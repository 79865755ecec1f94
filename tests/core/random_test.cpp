/*
 * Checks the global KISS and Park–Miller generators against independent references: a hand-written
 * KISS step and std::minstd_rand. The fixture rewinds both global states before each test, so
 * every test sees the same sequences from its first call. Tests that save and restore gKissState
 * rely on each draw depending only on that state.
 */
#include <gtest/gtest.h>
#include <random>
#include "core/math/fRandom.h"

namespace {
// Each test starts from the generators' starting states.
class Random : public ::testing::Test {
protected:
    // These are the same four seeds the first test puts into its reference variables, so both
    // sequences start in step.
    void SetUp() override {
        gKissState = {12346u, 65436u, 12346u, 34222u};
        gParkMillerWord = kParkMillerStartWord;
    }
};

// Marsaglia's published KISS, written out independently.
uint32_t ReferenceKiss(uint32_t& z, uint32_t& w, uint32_t& jc, uint32_t& js) {
    // Each half is a multiply-with-carry step: the low 16 bits times the multiplier, plus the high
    // 16 bits as the carry. All of it is unsigned 32-bit arithmetic that wraps.
    z = 36969 * (z & 65535) + (z >> 16);
    w = 18000 * (w & 65535) + (w >> 16);
    uint32_t mwc = (z << 16) + w;
    jc = 69069 * jc + 1234567;
    js ^= (js << 17);
    js ^= (js >> 13);
    js ^= (js << 5);
    return (mwc ^ jc) + js;
}
}  // namespace

TEST_F(Random, KissMatchesReferenceAndIsDeterministic) {
    uint32_t z = 12346, w = 65436, jc = 12346, js = 34222;
    uint32_t first[5];
    for (int i = 0; i < 1000; ++i) {
        uint32_t v = KissRandom();
        ASSERT_EQ(v, ReferenceKiss(z, w, jc, js));
        if (i < 5) first[i] = v;
    }
    // Calling SetUp mid-test rewinds the globals, so the next five draws must repeat the first
    // five.
    SetUp();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(KissRandom(), first[i]);
}

TEST_F(Random, KissRanges) {
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(KissRandomRange(5, 5), 5u);
    for (int i = 0; i < 1000; ++i) {
        uint32_t v = KissRandomRange(10, 19);
        EXPECT_GE(v, 10u);
        EXPECT_LE(v, 19u);
        EXPECT_LE(KissRandomUpTo(6), 6u);
    }
    // The saved state is restored before each range call, so every call starts from the state that
    // gave raw.
    fKissState saved = gKissState;
    uint32_t raw = KissRandom();
    gKissState = saved;
    EXPECT_EQ(KissRandomRange(0, 0xFFFFFFFFu), raw);
    gKissState = saved;
    EXPECT_EQ(KissRandomUpTo(0xFFFFFFFFu), raw);
    gKissState = saved;
    EXPECT_EQ(KissRandomRange(7, 6), 7 + raw);  // hi - lo wraps to the full range
}

TEST_F(Random, ParkMillerIsMinStdRandUnderTheMask) {
    // The generator stores its word XORed with kParkMillerMask. So the reference starts from the
    // unmasked word, and each output is unmasked before comparing.
    std::minstd_rand ref(kParkMillerStartWord ^ kParkMillerMask);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(RandomInt() ^ kParkMillerMask, ref()) << i;

    // The published sequence from x = 1.
    gParkMillerWord = 1u ^ kParkMillerMask;
    EXPECT_EQ(RandomInt() ^ kParkMillerMask, 48271u);
    // 48271 * 48271 = 2330089441; taking away 2147483647 once leaves 182605794.
    EXPECT_EQ(RandomInt() ^ kParkMillerMask, 182605794u);
    EXPECT_EQ(RandomInt() ^ kParkMillerMask, 1291394886u);
}

TEST_F(Random, RandomFloatStaysBelowOne) {
    std::minstd_rand ref(kParkMillerStartWord ^ kParkMillerMask);
    for (int i = 0; i < 200000; ++i) {
        float f = RandomFloat();
        ASSERT_GE(f, 0.0f);
        ASSERT_LT(f, 1.0f);
        // The low 23 bits divided by 2^23 keep the value in [0, 1), in steps of 1 / 8388608.
        ASSERT_EQ(f, (float)(ref() & 0x7FFFFF) / 8388608.0f);
    }
    // The largest value it can give: choose the state whose successor has
    // all 23 low bits set (x = t / 48271 modulo 2^31 - 1).
    const uint64_t m = 2147483647u;
    // Square-and-multiply raises 48271 to m - 2, which is its inverse modulo the prime m. Every
    // product stays below 2^62, inside uint64_t.
    uint64_t inv = 1, base = 48271, e = m - 2;
    for (; e; e >>= 1, base = base * base % m)
        if (e & 1) inv = inv * base % m;
    // The target times the inverse is the word whose next Park–Miller step is 0x7FFFFF, masked the
    // way the generator stores it.
    gParkMillerWord = (uint32_t)(0x7FFFFFu * inv % m) ^ kParkMillerMask;
    float top = RandomFloat();
    EXPECT_EQ(top, 8388607.0f / 8388608.0f);
    EXPECT_LT(top, 1.0f);
}
