#include "core/sync/fSpinLock.h"

namespace {

// xorshift32 per thread: the back-off needs cheap noise, not quality, and a
// shared generator would itself become a point of contention.
uint32_t NextRandom() {
    static thread_local uint32_t state = 0;
    if (state == 0) state = uint32_t(reinterpret_cast<uintptr_t>(&state) >> 4) | 1u;
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

}  // namespace

void SpinBackoff() {
    uint32_t rounds = (NextRandom() & 15) + 1;
    for (uint32_t i = 0; i < rounds; ++i) {
        CpuPause();
        CpuPause();
    }
}

void SpinLockAcquire(fSpinLock* lock) {
    for (;;) {
        while (lock->word.load(std::memory_order_relaxed) == 1) SpinBackoff();
        uint32_t expected = 0;
        if (lock->word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
    }
}

bool SpinLockTry(fSpinLock* lock) {
    uint32_t expected = 0;
    return lock->word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

void SpinLockRelease(fSpinLock* lock) { lock->word.store(0, std::memory_order_release); }
