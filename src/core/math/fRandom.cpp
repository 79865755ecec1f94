/*
 * Each generator advances its global state in place on every call; nothing here reseeds KISS or
 * Park-Miller, only the C runtime generator has CrtSeed.
 */
#include "core/math/fRandom.h"

fKissState gKissState = {12346u, 65436u, 12346u, 34222u};
uint32_t gParkMillerWord = kParkMillerStartWord;

uint32_t KissRandom() {
    fKissState& s = gKissState;
    s.z = 36969u * (s.z & 0xFFFFu) + (s.z >> 16);
    s.w = 18000u * (s.w & 0xFFFFu) + (s.w >> 16);
    s.jcong = 69069u * s.jcong + 1234567u;
    s.jsr ^= s.jsr << 17;
    s.jsr ^= s.jsr >> 13;
    s.jsr ^= s.jsr << 5;
    return (((s.z << 16) + s.w) ^ s.jcong) + s.jsr;
}

uint32_t KissRandomRange(uint32_t lo, uint32_t hi) {
    uint32_t span = hi - lo;
    // For the full range span + 1 would wrap to 0, making the modulo a division by zero.
    if (span == 0xFFFFFFFFu) return lo + KissRandom();
    return lo + KissRandom() % (span + 1);
}

uint32_t KissRandomUpTo(uint32_t n) {
    if (n == 0xFFFFFFFFu) return KissRandom();
    return KissRandom() % (n + 1);
}

// Schrage's method: 48271 x mod (2^31 - 1) without 64-bit arithmetic.
static uint32_t ParkMillerStep() {
    int32_t x = (int32_t)(gParkMillerWord ^ kParkMillerMask);
    // 48271 * 44488 + 3399 = 2^31 - 1, which keeps both products within int32.
    int32_t t = 48271 * (x % 44488) - 3399 * (x / 44488);
    if (t < 0) t += 2147483647;
    // The state is stored masked again while the unmasked value is returned.
    gParkMillerWord = (uint32_t)t ^ kParkMillerMask;
    return (uint32_t)t;
}

uint32_t RandomInt() {
    ParkMillerStep();
    return gParkMillerWord;
}

float RandomFloat() {
    uint32_t x = ParkMillerStep();
    return (float)(x & 0x7FFFFFu) * (1.0f / 8388608.0f);
}

uint32_t gCrtRandState = 1u;

uint32_t CrtRand() {
    gCrtRandState = gCrtRandState * 214013u + 2531011u;
    return (gCrtRandState >> 16) & 0x7FFFu;
}
