// Two process-wide deterministic generators, never seeded at run time:
// Marsaglia's KISS (integer ranges) and the minimal standard Park-Miller
// generator (multiplier 48271) whose state word is stored XOR-masked.
// Plain globals without locks: meant for the main thread.
#pragma once
#include <cstdint>

struct fKissState {
    uint32_t z, w, jcong, jsr;
};

// Starts at {12346, 65436, 12346, 34222}.
extern fKissState gKissState;

// The Park-Miller state x (1 <= x < 2^31 - 1), stored as x ^ kParkMillerMask.
extern uint32_t gParkMillerWord;
constexpr uint32_t kParkMillerMask = 123459876u;  // 0x75BD924
constexpr uint32_t kParkMillerStartWord = 19650218u ^ kParkMillerMask;

uint32_t KissRandom();
// lo + KissRandom() mod (hi - lo + 1); the full range gives raw values.
uint32_t KissRandomRange(uint32_t lo, uint32_t hi);
// KissRandom() mod (n + 1); n = 0xFFFFFFFF gives raw values.
uint32_t KissRandomUpTo(uint32_t n);

// Advances the Park-Miller state; returns the new state word as stored (masked).
uint32_t RandomInt();
// Advances the state; (x & 0x7FFFFF) x 2^-23 of the unmasked new value: [0, 1).
float RandomFloat();

// The C runtime's linear congruential generator: x = x * 214013 + 2531011,
// result (x >> 16) & 0x7FFF (0 to 32767). The state starts at 1.
extern uint32_t gCrtRandState;
uint32_t CrtRand();
inline void CrtSeed(uint32_t seed) { gCrtRandState = seed; }
