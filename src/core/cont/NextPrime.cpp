/*
 * Finds primes by trial division in 64 bits, so a search that runs past 32 bits still ends.
 */
#include "core/cont/NextPrime.h"

static bool IsPrime(uint64_t v) {
    if (v < 2) return false;
    for (uint64_t d = 2; d * d <= v; ++d)
        if (v % d == 0) return false;
    return true;
}

uint32_t NextPrime(uint32_t n) {
    uint64_t v = (uint64_t)n + 1;
    if (v < 2) v = 2;
    while (!IsPrime(v)) ++v;
    return v > 0xFFFFFFFFull ? 0 : (uint32_t)v;
}
