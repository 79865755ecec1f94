// Hash-table sizes.
#pragma once
#include <cstdint>

// The smallest prime at or above max(n + 1, 2), found by trial division;
// 0 when no such prime fits in 32 bits.
uint32_t NextPrime(uint32_t n);
